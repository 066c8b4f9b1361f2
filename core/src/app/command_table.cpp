// The commands the pages may call: name, how it runs, its arguments in reading order, and its body.
#include "app/commands.hpp"

namespace lib {

namespace {
// Sync bodies run inside invoke_handler on the calling thread and reply before dispatch returns,
// so a slow one holds that thread up.
constexpr auto Sync = Mode::Sync;
// Async bodies run on the worker pool and reply from there. Two may run at once, so shared state
// they touch needs its own locking.
constexpr auto Async = Mode::Async;
// The key must be present and hold a string; null is refused, while an empty string passes and is
// left to the body.
constexpr auto Text = ArgKind::Text;
// A missing key and an explicit null both reach the body as nullopt; an empty string still counts
// as a given value.
constexpr auto OptText = ArgKind::OptionalText;
// Required, and only JSON true or false passes: the number 1 is refused.
constexpr auto Bool = ArgKind::Boolean;
// Gives nullopt when missing or null, so a body can tell "not said" from false.
constexpr auto OptBool = ArgKind::OptionalBoolean;
// Required, and one item that is not a string refuses the whole list; an empty array passes.
constexpr auto Texts = ArgKind::TextList;
// Accepts values nested no deeper than util::max_json_depth, but the key itself must be present,
// as is_optional does not name this kind.
constexpr auto AnyJson = ArgKind::AnyJson;
// Checked by settings::check_settings_value, whose error text becomes the reason given in the
// refusal.
constexpr auto SettingsObject = ArgKind::Settings;
} // namespace

// find_command scans this list from the top and takes the first equal name, so a second row with
// the same name would never run. It hands out pointers to rows, and queued tasks keep them, so the
// vector must not change once built.
const std::vector<Command>& command_table() {
    // Built once, on the first call, even when several threads call together. Keys are checked in
    // the order written and the first bad one ends the check: change_saves_folder called with {}
    // is refused for "folder", and "replace" is not looked at. A key the body reads must be named
    // in its row, since read_args copies no others and Args::text throws on a key it cannot find.
    static const std::vector<Command> table = {
        // Game selection
        {"pick_game_folder", Async, {}, cmd_pick_game_folder},
        {"check_game_folder", Async, {{"path", Text}}, cmd_check_game_folder},
        {"pick_game_image", Async, {}, cmd_pick_game_image},
        // Settings
        {"load_settings", Async, {}, cmd_load_settings},
        {"save_settings", Async, {{"settings", SettingsObject}}, cmd_save_settings},
        // Diagnostics: system facts
        {"get_system_info", Async, {}, cmd_get_system_info},
        // Release notes
        {"get_release_notes", Async, {}, cmd_get_release_notes},
        // Graphics cards
        {"list_gpus", Async, {}, cmd_list_gpus},
        // Downloadable content
        {"dlc_state", Async, {}, cmd_dlc_state},
        {"install_dlc", Async, {{"package", Text}}, cmd_install_dlc},
        {"remove_dlc", Async, {{"id", Text}}, cmd_remove_dlc},
        {"pick_dlc_package", Async, {}, cmd_pick_dlc_package},
        // Runtime
        {"get_runtime_status", Async, {}, cmd_get_runtime_status},
        {"install_runtime", Async, {}, cmd_install_runtime},
        {"launch_game", Async, {{"joinCode", OptText}, {"offline", OptBool}}, cmd_launch_game},
        {"prepare_shaders", Async, {}, cmd_prepare_shaders},
        {"shader_storage_bytes", Async, {}, cmd_shader_storage_bytes},
        // Saves
        {"pick_saves_folder", Async, {}, cmd_pick_saves_folder},
        {"change_saves_folder", Async, {{"folder", Text}, {"replace", Bool}}, cmd_change_saves_folder},
        {"get_save_status", Async, {}, cmd_get_save_status},
        {"repair_saves", Async, {}, cmd_repair_saves},
        {"reset_saves", Async, {}, cmd_reset_saves},
        {"create_save_backup", Async, {}, cmd_create_save_backup},
        {"restore_save_backup", Async, {{"backupId", Text}}, cmd_restore_save_backup},
        {"open_saves_folder", Async, {}, cmd_open_saves_folder},
        // Achievements
        {"get_achievements", Async, {{"gameFolder", OptText}, {"gameLanguage", OptText}, {"uiLocale", Text}},
         cmd_get_achievements},
        // Compiler
        {"get_compiler_status", Async, {}, cmd_get_compiler_status},
        {"install_compiler", Async, {}, cmd_install_compiler},
        // Diagnostics
        {"show_build_log", Async, {{"path", Text}}, cmd_show_build_log},
        {"diagnostic_plan", Async, {}, cmd_diagnostic_plan},
        {"create_diagnostic", Async, {{"leftOut", Texts}, {"gameOutput", Texts}}, cmd_create_diagnostic},
        {"show_diagnostic", Async, {}, cmd_show_diagnostic},
        // Launcher update
        {"check_for_update", Async, {}, cmd_check_for_update},
        {"install_update", Async, {}, cmd_install_update},
        // Online service
        {"tavrine_sign_in", Async, {{"gamertag", Text}}, cmd_tavrine_sign_in},
        {"tavrine_status", Async, {{"titleId", OptText}}, cmd_tavrine_status},
        {"tavrine_request_code", Async,
         {{"purpose", Text}, {"email", Text}, {"gamertag", OptText}, {"language", Text}}, cmd_tavrine_request_code},
        {"tavrine_verify", Async,
         {{"purpose", Text}, {"email", Text}, {"code", OptText}, {"gamertag", OptText}, {"language", OptText}},
         cmd_tavrine_verify},
        {"tavrine_verify_email_code", Async, {{"language", Text}}, cmd_tavrine_verify_email_code},
        {"tavrine_verify_email", Async, {{"code", Text}}, cmd_tavrine_verify_email},
        {"tavrine_account", Async, {}, cmd_tavrine_account},
        {"tavrine_remove_device", Async, {{"publicKey", Text}}, cmd_tavrine_remove_device},
        {"tavrine_email_code", Async, {{"email", Text}, {"language", Text}}, cmd_tavrine_email_code},
        {"tavrine_change_email", Async, {{"email", Text}, {"code", Text}}, cmd_tavrine_change_email},
        {"tavrine_export", Async, {}, cmd_tavrine_export},
        {"tavrine_delete_code", Async, {{"language", Text}}, cmd_tavrine_delete_code},
        {"tavrine_web_link", Async, {{"code", Text}, {"language", Text}}, cmd_tavrine_web_link},
        {"tavrine_web_link_answer", Async, {{"code", Text}, {"allow", Bool}}, cmd_tavrine_web_link_answer},
        {"tavrine_delete", Async, {{"code", OptText}}, cmd_tavrine_delete},
        {"tavrine_friends", Async, {{"path", Text}, {"body", AnyJson}}, cmd_tavrine_friends},
        {"join_room", Async, {{"code", Text}}, cmd_join_room},
        // Links and the service server
        {"open_tavrine_site", Sync, {}, cmd_open_tavrine_site},
        {"open_tavrine_blog", Sync, {{"language", Text}}, cmd_open_tavrine_blog},
        {"open_tavrine_discord", Sync, {}, cmd_open_tavrine_discord},
        {"open_notice_link", Sync, {{"url", Text}}, cmd_open_notice_link},
        {"tavrine_server", Sync, {}, cmd_tavrine_server},
        {"tavrine_server_set", Sync, {{"choice", Text}}, cmd_tavrine_server_set},
        // Events channel and launcher update state
        {"tavrine_events_start", Sync, {}, cmd_tavrine_events_start},
        {"tavrine_events_stop", Sync, {}, cmd_tavrine_events_stop},
        {"update_state", Sync, {}, cmd_update_state},
        {"finish_update", Sync, {}, cmd_finish_update},
        {"end_update_check", Sync, {}, cmd_end_update_check},
    };
    return table;
}

} // namespace lib
