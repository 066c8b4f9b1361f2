// The bodies of the pages' commands, one adapter each from the dispatcher's arguments to its subsystem's
// functions. Each subsystem keeps its adapters in src/<subsystem>/commands_<subsystem>.cpp; the file of each group
// is named beside it.
#pragma once

#include "app/dispatcher.hpp"

namespace lib {

// Links and the service server (online/commands_tavrine.cpp).
Answer cmd_open_tavrine_site(App& app, const Args& args);
Answer cmd_open_tavrine_blog(App& app, const Args& args);
Answer cmd_open_tavrine_discord(App& app, const Args& args);
Answer cmd_open_notice_link(App& app, const Args& args);
Answer cmd_tavrine_server(App& app, const Args& args);
Answer cmd_tavrine_server_set(App& app, const Args& args);
// Events channel (online/commands_tavrine.cpp) and update state (update/commands_update.cpp).
Answer cmd_tavrine_events_start(App& app, const Args& args);
Answer cmd_tavrine_events_stop(App& app, const Args& args);
Answer cmd_update_state(App& app, const Args& args);
// Settings (settings/commands_settings.cpp).
Answer cmd_load_settings(App& app, const Args& args);
Answer cmd_save_settings(App& app, const Args& args);

// Runtime, game start, shaders and graphics cards (runtime/commands_runtime.cpp).
Answer cmd_get_runtime_status(App& app, const Args& args);
Answer cmd_install_runtime(App& app, const Args& args);
Answer cmd_launch_game(App& app, const Args& args);
Answer cmd_prepare_shaders(App& app, const Args& args);
Answer cmd_shader_storage_bytes(App& app, const Args& args);
Answer cmd_list_gpus(App& app, const Args& args);
// Game selection (build/commands_recognition.cpp).
Answer cmd_pick_game_folder(App& app, const Args& args);
Answer cmd_check_game_folder(App& app, const Args& args);
Answer cmd_pick_game_image(App& app, const Args& args);

// The compiler (build/commands_build.cpp).
Answer cmd_get_compiler_status(App& app, const Args& args);
Answer cmd_install_compiler(App& app, const Args& args);

// Diagnostics: system facts and the build log (diagnostics/commands_diagnostics.cpp).
Answer cmd_get_system_info(App& app, const Args& args);
Answer cmd_show_build_log(App& app, const Args& args);
// Downloadable content (content/commands_dlc.cpp).
Answer cmd_dlc_state(App& app, const Args& args);
Answer cmd_install_dlc(App& app, const Args& args);
Answer cmd_remove_dlc(App& app, const Args& args);
Answer cmd_pick_dlc_package(App& app, const Args& args);
// Saves folder, status, backups, repair, reset and restore (saves/commands_saves.cpp).
Answer cmd_pick_saves_folder(App& app, const Args& args);
Answer cmd_change_saves_folder(App& app, const Args& args);
Answer cmd_get_save_status(App& app, const Args& args);
Answer cmd_repair_saves(App& app, const Args& args);
Answer cmd_reset_saves(App& app, const Args& args);
Answer cmd_create_save_backup(App& app, const Args& args);
Answer cmd_restore_save_backup(App& app, const Args& args);
Answer cmd_open_saves_folder(App& app, const Args& args);
// Achievements (achievements/commands_achievements.cpp).
Answer cmd_get_achievements(App& app, const Args& args);
// Launcher update and release notes (update/commands_update.cpp).
Answer cmd_get_release_notes(App& app, const Args& args);
Answer cmd_check_for_update(App& app, const Args& args);
Answer cmd_install_update(App& app, const Args& args);
Answer cmd_finish_update(App& app, const Args& args);
Answer cmd_end_update_check(App& app, const Args& args);
// Online service (online/commands_tavrine.cpp).
Answer cmd_tavrine_sign_in(App& app, const Args& args);
Answer cmd_tavrine_status(App& app, const Args& args);
Answer cmd_tavrine_request_code(App& app, const Args& args);
Answer cmd_tavrine_verify(App& app, const Args& args);
Answer cmd_tavrine_verify_email_code(App& app, const Args& args);
Answer cmd_tavrine_verify_email(App& app, const Args& args);
Answer cmd_tavrine_account(App& app, const Args& args);
Answer cmd_tavrine_remove_device(App& app, const Args& args);
Answer cmd_tavrine_email_code(App& app, const Args& args);
Answer cmd_tavrine_change_email(App& app, const Args& args);
Answer cmd_tavrine_export(App& app, const Args& args);
Answer cmd_tavrine_delete_code(App& app, const Args& args);
Answer cmd_tavrine_web_link(App& app, const Args& args);
Answer cmd_tavrine_web_link_answer(App& app, const Args& args);
Answer cmd_tavrine_delete(App& app, const Args& args);
Answer cmd_tavrine_friends(App& app, const Args& args);
Answer cmd_join_room(App& app, const Args& args);
// Diagnostics: the diagnostic file (diagnostics/commands_diagnostics.cpp).
Answer cmd_diagnostic_plan(App& app, const Args& args);
Answer cmd_create_diagnostic(App& app, const Args& args);
Answer cmd_show_diagnostic(App& app, const Args& args);

} // namespace lib
