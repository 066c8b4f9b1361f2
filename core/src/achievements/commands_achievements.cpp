/*
 * Passes the page's optional folder and language and its required locale to the achievements code,
 * and returns the text that code serialized without parsing it again.
 */
#include "achievements/achievements_request.hpp"
#include "app/commands.hpp"

namespace lib {

Answer cmd_get_achievements(App&, const Args& args) {
    auto answer = achievements::answer_achievements(
        {args.optional_text("gameFolder"), args.optional_text("gameLanguage"), args.text("uiLocale")});
    if (!answer) return fail(answer.error());
    return raw_json(achievements::serialize_achievements_answer(*answer));
}

} // namespace lib
