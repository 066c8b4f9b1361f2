#include "host/gtk_host.hpp"

#include "host/iconify.hpp"
#include "util/json_check.hpp"

#include "util/strict_json.hpp"
#include "build/paths.hpp"
#include "platform/folders.hpp"
#include "platform/graphics.hpp"
#include "platform/opener.hpp"

#include <algorithm>
#include <future>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace host {

namespace {

constexpr const char* CHANNEL = "orvan";

// WebKit hands each script message in a JavaScript context it shares between messages and drops once none came
// for 10 seconds; an answer must be made in that context while WebKit still holds it. A page's events request
// can wait far longer, so one that has waited REFRESH_SECONDS is answered with an empty batch and the page asks
// again: while a page listens, messages keep coming, the shared context stays, and the last reference to it is
// never ours. (Holding it past WebKit's release made our unref tear the engine's virtual machine down from
// under the events flush, which crashed the launcher in a long run in JSC::JSLock::~JSLock.)
constexpr unsigned REFRESH_SECONDS = 3;

} // namespace

/// One open window with its web view and what its page is waiting for.
struct HostWindow {
    GtkHost* host = nullptr;
    std::string label;
    bool drag_drop = false;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    IconifyState iconify;

    // Set once a close is on its way: the window goes at the next pass of the loop, and nothing new starts in it.
    bool closing = false;

    // Events: the page listens once its bridge asked for events; they wait here until it asks again.
    bool listening = false;
    std::string page;
    PageEvents queued;
    WebKitScriptMessageReply* waiting = nullptr;
    JSCContext* waiting_context = nullptr;
    gint64 waiting_since = 0; ///< monotonic microseconds

    // Drag and drop as the toolkit reports it.
    bool dragging = false;
    bool leave_pending = false;
    std::vector<std::string> drag_paths;

    void drop_waiting() {
        if (waiting) webkit_script_message_reply_unref(waiting);
        if (waiting_context) g_object_unref(waiting_context);
        waiting = nullptr;
        waiting_context = nullptr;
    }
    void forget_page() {
        listening = false;
        queued.clear();
        drop_waiting();
    }
};

namespace {

// ---- small helpers around JavaScriptCore values

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    if (value) g_object_unref(value);
    return text;
}

bool bool_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    bool result = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    return result;
}

void reply_value(WebKitScriptMessageReply* reply, JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void reply_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    reply_value(reply, jsc_value_new_string(context, text.c_str()));
}

// A command's answer as one text, "1" (ok) or "0" followed by the JSON: a text reaches the page without
// passing through any object whose prototype a page script could have changed.
void reply_answer(WebKitScriptMessageReply* reply, JSCContext* context, const lib::Reply& answer) {
    reply_text(reply, context, (answer.ok ? "1" : "0") + answer.json);
}

// A command's answer waiting to be carried back to its page, on the main thread.
struct PendingAnswer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    lib::Reply answer;
    ~PendingAnswer() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// Runs a task on the main loop once, from any thread; `priority` G_PRIORITY_DEFAULT_IDLE waits until the events
// pending now are handled.
void post_to_main(std::function<void()> task, int priority = G_PRIORITY_DEFAULT) {
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- the pages' own origin

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* context = static_cast<const AppContext*>(data);
    AssetResponse answer = is_own_origin(webkit_uri_scheme_request_get_uri(request))
                               ? serve_asset(webkit_uri_scheme_request_get_path(request), context->csp)
                               : refusal(403, "Forbidden", context->csp);
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- toolkit callbacks of a window

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->host->handle_message(*window, value, reply);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !is_allowed_navigation(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has its own bridge; what the old one waited for goes with it.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<HostWindow*>(data)->forget_page();
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->host->close_window(*window);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->host->close_requested(*window);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->host->window_destroyed(*window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
    if (iconified_reported(window->iconify, (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0)) {
        // A restore came while this minimise was on its way: undo it now that it has landed.
        gtk_window_deiconify(GTK_WINDOW(window->widget));
        gtk_window_present(GTK_WINDOW(window->widget));
    }
    return FALSE;
}

void emit_drag(HostWindow& window, std::string_view type, double x, double y) {
    window.host->deliver_to(window, encode_event(DRAG_DROP_EVENT, drag_drop_payload(type, window.drag_paths, x, y)));
}

void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                  gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
    bool uri_list = target && std::string_view(target) == "text/uri-list";
    g_free(target);
    if (!uri_list) return;
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    window->drag_paths = bytes && length > 0
                             ? parse_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length))
                             : std::vector<std::string>{};
    if (!window->dragging) {
        window->dragging = true;
        emit_drag(*window, "enter", x, y);
    }
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->leave_pending = false;
    if (window->dragging) emit_drag(*window, "over", x, y);
    return FALSE;
}

// The toolkit reports a leave just before every drop; a leave counts only when no drop follows it. The check
// finds the window again by its label: it may have closed in between.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    if (!window->dragging) return;
    window->leave_pending = true;
    post_to_main(
        [host = window->host, label = window->label] {
            HostWindow* window = host->find(label);
            if (window && window->leave_pending && window->dragging) {
                window->leave_pending = false;
                window->dragging = false;
                emit_drag(*window, "leave", 0, 0);
                window->drag_paths.clear();
            }
        },
        G_PRIORITY_DEFAULT_IDLE);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* window = static_cast<HostWindow*>(data);
    window->leave_pending = false;
    if (window->dragging) emit_drag(*window, "drop", x, y);
    window->dragging = false;
    window->drag_paths.clear();
    return FALSE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<WebKitWebView*>(static_cast<GtkHost*>(data)->automation_view());
}

// Extensions match in any letter case: "iso" becomes "*.[iI][sS][oO]".
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
        if (lower == upper) pattern += c;
        else pattern += std::string("[") + lower + upper + "]";
    }
    return pattern;
}

} // namespace

GtkHost::GtkHost(bool automation, platform::StartCommand start_command)
    : automation_(automation), start_command_(std::move(start_command)), main_thread_(std::this_thread::get_id()),
      token_(random_token()) {}

GtkHost::~GtkHost() {
    if (refresh_source_) g_source_remove(refresh_source_);
    for (auto& [label, window] : windows_) window->drop_waiting();
    if (web_context_) g_object_unref(web_context_);
}

void GtkHost::set_request_handler(std::function<void(lib::Request)> handler) { handler_ = std::move(handler); }

std::expected<void, std::string> GtkHost::start(AppContext context) {
    context_ = std::move(context);
    bridge_pages_ = bridge_pages(context_);
    refresh_source_ = g_timeout_add_seconds(
        REFRESH_SECONDS,
        [](gpointer data) -> gboolean {
            static_cast<GtkHost*>(data)->refresh_waiting();
            return G_SOURCE_CONTINUE;
        },
        this);

    // Page data (local storage among it) lives in the per-user folder; without one, nothing is kept.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto folder = paths::data_dir()) {
        auto base = *folder / "webview";
        auto cache = base / "cache";
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!web_context_) return std::unexpected(std::string("the web view could not be created"));

    webkit_web_context_register_uri_scheme(web_context_, "orvan", serve_request, &context_, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "orvan");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvan");

    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
                         }),
                         this);
    }

    bool dark = false;
    for (const auto& config : context_.windows) dark = dark || config.dark;
    if (dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    for (const auto& config : context_.windows) {
        if (!config.create) continue;
        if (auto created = create_window(config); !created) return std::unexpected(created.error());
    }
    return {};
}

namespace {

// Gives the toplevel the window's background colour, so that what shows before the page's first frame, and
// over the new area while a growing window waits for the next one, is that colour and not the theme's grey.
void paint_background(GtkWidget* toplevel, const GdkRGBA& colour) {
    GtkCssProvider* css = gtk_css_provider_new();
    char* text = gdk_rgba_to_string(&colour);
    std::string rule = std::string("window { background-color: ") + text + "; background-image: none; }";
    g_free(text);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // The X window itself, which the server shows between the map and GTK's first draw.
    auto* kept = new GdkRGBA(colour);
    g_signal_connect_data(
        toplevel, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_set_background_rgba(gtk_widget_get_window(widget), static_cast<GdkRGBA*>(data));
            G_GNUC_END_IGNORE_DEPRECATIONS
        }),
        kept, +[](gpointer data, GClosure*) { delete static_cast<GdkRGBA*>(data); }, GConnectFlags(0));
}

} // namespace

std::expected<HostWindow*, std::string> GtkHost::create_window(const WindowConfig& config) {
    auto window = std::make_unique<HostWindow>();
    HostWindow* w = window.get();
    w->host = this;
    w->label = config.label;
    w->drag_drop = config.drag_drop;
    w->content = webkit_user_content_manager_new();
    if (window_has_bridge(context_, config.label)) {
        // The channel exists only in the bridge's own script world, and the relay that uses it is injected only
        // into the top frame: no page script and no frame, sandboxed or not, can send the host a message.
        webkit_user_content_manager_register_script_message_handler_with_reply(w->content, CHANNEL, BRIDGE_WORLD);
        g_signal_connect(w->content, "script-message-with-reply-received::orvan", G_CALLBACK(on_message), w);
        std::vector<const char*> allow_list;
        for (const auto& page : bridge_pages_) allow_list.push_back(page.c_str());
        allow_list.push_back(nullptr);
        WebKitUserScript* relay = webkit_user_script_new_for_world(
            relay_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow_list.data(), nullptr);
        webkit_user_content_manager_add_script(w->content, relay);
        webkit_user_script_unref(relay);
        WebKitUserScript* script = webkit_user_script_new(
            bridge_script(context_.version).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Without a GPU the web view's compositor runs OpenGL on a software rasteriser, and the backdrop's constant
    // motion then costs three to five cores: every frame blends the whole window's layers on the processor.
    // Painting only what changed, without compositing, costs about one. The price: backdrop-filter needs
    // compositing, so the blur under the nearly opaque hint bar, on-screen keyboard and glass panels is left
    // out there. With a GPU the default stays; WEBKIT_FORCE_COMPOSITING_MODE still forces compositing.
    if (!platform::has_gpu_render_node() && !g_getenv("WEBKIT_FORCE_COMPOSITING_MODE"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           w->content, "settings", settings, "is-controlled-by-automation",
                                           automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    GdkRGBA background{config.background[0] / 255.0, config.background[1] / 255.0, config.background[2] / 255.0,
                       config.background[3] / 255.0};
    webkit_web_view_set_background_color(w->view, &background);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
    // The web view's own menu offers Reload, which would rerun the whole start; the pages have no use for it.
    if (!config.devtools)
        g_signal_connect(w->view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) -> gboolean { return TRUE; }),
                         nullptr);
    if (config.drag_drop) {
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w);
        g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
        g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    }

    w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(w->widget);
    paint_background(w->widget, background);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, config.width, config.height);
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width.value_or(0);
        geometry.min_height = config.min_height.value_or(0);
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (!config.resizable) {
        // A fixed window takes the size its content asks for.
        gtk_widget_set_size_request(GTK_WIDGET(w->view), config.width, config.height);
        gtk_window_set_resizable(gtk_window, FALSE);
    }
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_deletable(gtk_window, config.closable);
    gtk_window_set_focus_on_map(gtk_window, config.focus);
    gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->widget, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->widget, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(w->widget, "window-state-event", G_CALLBACK(on_window_state), w);

    std::string address = std::string(OWN_ORIGIN) + "/" + config.url;
    webkit_web_view_load_uri(w->view, address.c_str());
    windows_[config.label] = std::move(window);
    if (config.visible) gtk_widget_show(w->widget);
    return w;
}

HostWindow* GtkHost::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void* GtkHost::automation_view() {
    HostWindow* main = find("main");
    return main ? main->view : nullptr;
}

void GtkHost::close_requested(HostWindow& window) {
    auto it = close_hooks_.find(window.label);
    if (it == close_hooks_.end()) return;
    auto hook = it->second;
    try {
        hook();
    } catch (...) {
        // A hook never keeps a window open.
    }
}

// The toolkit's own close (gtk_window_close) queues a delete event that holds the window without a reference, and a
// second call queues another one that the window's end does not cancel: it then runs on a freed window. The close
// of a request is ours instead: once per window, at the next pass of the loop (never inside a signal of the page
// that asked, whose view it destroys), as the window manager's close would: the close hook, then the window goes.
void GtkHost::close_window(HostWindow& window) {
    if (window.closing) return;
    window.closing = true;
    post_to_main([this, label = window.label] {
        HostWindow* window = find(label);
        if (!window || !window->closing) return;
        close_requested(*window);
        gtk_widget_destroy(window->widget);
    });
}

void GtkHost::window_destroyed(HostWindow& window) {
    std::string label = window.label;
    bool main = label == "main";
    window.drop_waiting();
    g_signal_handlers_disconnect_by_data(window.content, &window);
    g_signal_handlers_disconnect_by_data(window.view, &window);
    g_object_unref(window.content);
    // The record may still be in use by callbacks queued for this pass; it goes once the loop is idle.
    auto it = windows_.find(label);
    if (it != windows_.end()) {
        HostWindow* released = it->second.release();
        windows_.erase(it);
        g_idle_add(
            [](gpointer data) -> gboolean {
                delete static_cast<HostWindow*>(data);
                return G_SOURCE_REMOVE;
            },
            released);
    }
    // Closing the main window ends the launcher.
    if (main) gtk_main_quit();
}

// ---- messages from the pages

void GtkHost::handle_message(HostWindow& window, void* value_ptr, void* reply_ptr) {
    auto* value = static_cast<JSCValue*>(value_ptr);
    auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
    if (!jsc_value_is_object(value)) {
        webkit_script_message_reply_return_error_message(reply, "not a message of the launcher's bridge");
        return;
    }
    // Only our bridge knows the token, and it runs only in the top frame of our own pages.
    const char* uri = webkit_web_view_get_uri(window.view);
    if (window.closing) {
        webkit_script_message_reply_return_error_message(reply, "the window is closing");
        return;
    }
    if (string_property(value, "token") != token_ || !uri || std::ranges::find(bridge_pages_, uri) == bridge_pages_.end()) {
        webkit_script_message_reply_return_error_message(reply, "refused: not the launcher's own page");
        return;
    }
    auto kind = string_property(value, "kind").value_or("");
    JSCContext* context = jsc_value_get_context(value);
    if (kind == "invoke") {
        std::string cmd = string_property(value, "cmd").value_or("");
        std::optional<lib::Json> payload;
        if (!bool_property(value, "bytes")) {
            auto parsed = util::parse_bounded_json(string_property(value, "args").value_or("null"));
            if (!parsed) {
                reply_answer(reply, context,
                             {false, lib::Json("the arguments are not valid JSON: " + parsed.error())
                                         .dump(-1, ' ', false, lib::Json::error_handler_t::replace)});
                return;
            }
            payload = std::move(*parsed);
        }
        auto* pending = new PendingAnswer{webkit_script_message_reply_ref(reply),
                                          JSC_CONTEXT(g_object_ref(context)), {}};
        auto respond = [this, pending](lib::Reply answer) {
            pending->answer = std::move(answer);
            auto deliver = [pending] {
                reply_answer(pending->reply, pending->context, pending->answer);
                delete pending;
            };
            if (on_main_thread()) deliver();
            else post_to_main(deliver);
        };
        handler_(lib::Request{std::move(cmd), std::move(payload), std::move(respond)});
    } else if (kind == "events") {
        start_listening(window, string_property(value, "page").value_or(""), webkit_script_message_reply_ref(reply),
                        g_object_ref(context));
    } else if (kind == "open") {
        std::string url = string_property(value, "url").value_or("");
        if (!is_external_link(url)) {
            webkit_script_message_reply_return_error_message(reply, "only http, https, mailto and tel links open");
            return;
        }
        auto opened = open(url);
        if (opened) reply_value(reply, jsc_value_new_null(context));
        else webkit_script_message_reply_return_error_message(reply, opened.error().c_str());
    } else {
        webkit_script_message_reply_return_error_message(reply, "unknown bridge message");
    }
}

// ---- events

void GtkHost::start_listening(HostWindow& window, const std::string& page, void* reply, void* context) {
    if (window.page != page) {
        window.forget_page();
        window.page = page;
    }
    window.listening = true;
    if (window.waiting) reply_text(window.waiting, window.waiting_context, "[]");
    window.drop_waiting();
    window.waiting = static_cast<WebKitScriptMessageReply*>(reply);
    window.waiting_context = static_cast<JSCContext*>(context);
    window.waiting_since = g_get_monotonic_time();
    if (!window.queued.empty()) send_batch(window);
}

void GtkHost::refresh_waiting() {
    gint64 due = g_get_monotonic_time() - gint64(REFRESH_SECONDS) * G_USEC_PER_SEC;
    for (auto& [label, window] : windows_)
        if (window->waiting && window->waiting_since <= due) send_batch(*window);
}

void GtkHost::send_batch(HostWindow& window) {
    // Batches are bounded by their size, not their count: a flood of short lines costs one round trip to the
    // page for each few thousand events, and the page hands a batch out in slices of its own.
    reply_text(window.waiting, window.waiting_context, window.queued.take_batch());
    window.drop_waiting();
}

void GtkHost::deliver_to(HostWindow& window, std::string encoded) {
    if (!window.listening) return;
    window.queued.add(std::move(encoded));
    if (window.waiting) send_batch(window);
}

void GtkHost::flush_events() {
    auto events = events_.take();
    std::vector<HostWindow*> listening;
    for (auto& [label, window] : windows_)
        if (window->listening) listening.push_back(window.get());
    // Every window but the last gets copies; the last one takes the texts themselves.
    for (std::size_t w = 0; w < listening.size(); ++w) {
        HostWindow& window = *listening[w];
        bool last = w + 1 == listening.size();
        for (auto& event : events) window.queued.add(last ? std::move(event) : event);
        if (window.waiting) send_batch(window);
    }
}

void GtkHost::emit(std::string_view event, std::string_view payload_json) {
    if (!json_check::is_json_text(payload_json)) payload_json = "null";
    if (events_.push(encode_event(event, payload_json)))
        post_to_main([this] { flush_events(); });
}

// ---- the opener and the file manager

std::expected<void, std::string> GtkHost::open(std::string_view address) {
    return platform::open_with_default_handler(address);
}

std::expected<void, std::string> GtkHost::reveal(const std::filesystem::path& file) {
    return platform::reveal_in_file_manager(file);
}

std::expected<void, std::string> GtkHost::show_folder(const std::filesystem::path& folder) {
    return platform::show_folder_in_file_manager(folder);
}

// ---- windows, from any thread

template <class T> T GtkHost::run_on_main(std::function<T()> task) {
    if (on_main_thread()) return task();
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    post_to_main([task = std::move(task), done] { done->set_value(task()); });
    return result.get();
}

std::expected<void, std::string> GtkHost::window(std::string_view label, lib::WindowOp op) {
    std::string name(label);
    return run_on_main<std::expected<void, std::string>>([this, name, op] { return window_on_main(name, op); });
}

lib::WindowState GtkHost::window_state(std::string_view label) {
    std::string name(label);
    return run_on_main<lib::WindowState>([this, name] { return window_state_on_main(name); });
}

void GtkHost::on_close_request(std::string_view label, std::function<void()> hook) {
    std::string name(label);
    run_on_main<bool>([this, name, hook = std::move(hook)] {
        close_hooks_[name] = hook;
        return true;
    });
}

std::optional<std::filesystem::path> GtkHost::executable() {
    if (start_command_.executable.empty()) return std::nullopt;
    return start_command_.executable;
}

std::expected<void, std::string> GtkHost::restart() {
    // The exec happens on the main thread, between two passes of the loop; other threads end with it.
    return run_on_main<std::expected<void, std::string>>(
        [this]() -> std::expected<void, std::string> { return std::unexpected(platform::exec_start_command(start_command_)); });
}

std::expected<void, std::string> GtkHost::window_on_main(const std::string& label, lib::WindowOp op) {
    HostWindow* w = find(label);
    if (op == lib::WindowOp::Open) {
        if (!w) {
            const WindowConfig* config = find_window(context_, label);
            if (!config) return std::unexpected("no window is configured with the label " + label);
            auto created = create_window(*config);
            if (!created) return std::unexpected(created.error());
            w = *created;
        }
        // An open that follows a close still on its way keeps the window.
        w->closing = false;
        gtk_widget_show(w->widget);
        gtk_window_present(GTK_WINDOW(w->widget));
        return {};
    }
    if (!w) return std::unexpected("the window " + label + " is not open");
    GtkWindow* gtk_window = GTK_WINDOW(w->widget);
    switch (op) {
    case lib::WindowOp::Show: gtk_widget_show(w->widget); break;
    case lib::WindowOp::Hide: gtk_widget_hide(w->widget); break;
    case lib::WindowOp::Minimize:
        minimise_requested(w->iconify);
        gtk_window_iconify(gtk_window);
        break;
    case lib::WindowOp::Restore:
        if (restore_requested(w->iconify)) gtk_window_deiconify(gtk_window);
        break;
    case lib::WindowOp::Focus:
        // A window that comes back once its minimise lands is presented then.
        if (gtk_widget_get_visible(w->widget) && !w->iconify.restore_owed) gtk_window_present(gtk_window);
        break;
    case lib::WindowOp::Close: close_window(*w); break;
    case lib::WindowOp::Open: break;
    }
    return {};
}

lib::WindowState GtkHost::window_state_on_main(const std::string& label) {
    HostWindow* w = find(label);
    if (!w) return {};
    lib::WindowState state;
    state.exists = true;
    state.visible = gtk_widget_get_visible(w->widget);
    state.minimized = counts_as_minimised(w->iconify);
    state.focused = gtk_window_is_active(GTK_WINDOW(w->widget));
    return state;
}

// ---- file dialogs

std::optional<std::filesystem::path> GtkHost::dialog(const lib::DialogRequest& request) {
    auto answer = choose(request);
    return answer ? *answer : std::nullopt;
}

lib::DialogAnswer GtkHost::choose(const lib::DialogRequest& request) {
    // The main thread never waits for the player: it runs the dialog that a worker waits for.
    if (on_main_thread()) return std::nullopt;
    auto answer = std::make_shared<std::promise<lib::DialogAnswer>>();
    auto result = answer->get_future();
    post_to_main([this, request, answer] {
        show_dialog(request, [answer](lib::DialogAnswer chosen) { answer->set_value(std::move(chosen)); });
    });
    return result.get();
}

void GtkHost::show_dialog(const lib::DialogRequest& request, std::function<void(lib::DialogAnswer)> done) {
    GtkFileChooserAction action = request.kind == lib::DialogKind::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : request.kind == lib::DialogKind::SaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = nullptr;
    for (const char* label : {"main", "update"}) {
        HostWindow* w = find(label);
        if (w && gtk_widget_get_visible(w->widget)) {
            parent = GTK_WINDOW(w->widget);
            break;
        }
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                               parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!request.extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.empty() ? nullptr : request.filter_name.c_str());
        for (const auto& extension : request.extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (request.kind == lib::DialogKind::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* callback = new std::function<void(lib::DialogAnswer)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* done = static_cast<std::function<void(lib::DialogAnswer)>*>(data);
                         lib::DialogAnswer answer = std::nullopt;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                             if (char* name = gtk_file_chooser_get_filename(chooser)) {
                                 answer = std::filesystem::path(name);
                                 g_free(name);
                             } else if (char* uri = gtk_file_chooser_get_uri(chooser)) {
                                 // A place the system reaches only through its virtual file system.
                                 answer = std::unexpected(lib::NotLocalFile{std::string("not a local file: ") + uri});
                                 g_free(uri);
                             }
                         }
                         (*done)(std::move(answer));
                         delete done;
                         // The response comes from inside the dialog's own handling of a key or click (Return
                         // in its location field, say), which goes on in its widgets after this returns: the
                         // dialog goes once that event is over, never under it.
                         post_to_main([dialog] { g_object_unref(dialog); }, G_PRIORITY_DEFAULT_IDLE);
                     }),
                     callback);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace host
