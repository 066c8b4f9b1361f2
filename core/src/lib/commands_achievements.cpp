/*
 * Answers a page's request for achievements from an optional game folder, an optional game
 * language and the interface locale, or passes on the error.
 */
#include "achievements_request.hpp"
#include "lib/commands.hpp"

namespace lib {

Answer cmd_get_achievements(App&, const Args& args) {
    auto answer = achievements::answer_achievements({args.optional_text("gameFolder"),
                                                     args.optional_text("gameLanguage"), args.text("uiLocale")});
    if (!answer) return fail(answer.error());
    return achievements::to_json(*answer);
}

} // namespace lib
