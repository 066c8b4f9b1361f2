#include "update/release_notes.hpp"

#include "util/text.hpp"


namespace updater {

namespace {

// Calls `line` for each line of the text: LF ends a line, a CR right before it is dropped, and a text
// ending with LF has no empty line after it.
template <class F> void for_each_line(std::string_view text, F&& line) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        if (end != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
        line(current);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

std::vector<std::string> note_items(std::string_view text) {
    std::vector<std::string> items;
    for_each_line(text, [&](std::string_view line) {
        if (line.size() < 2) return;
        if (line.starts_with("- ")) {
            items.emplace_back(util::trim_unicode_space(line.substr(2)));
        } else if (line.starts_with("  ")) {
            std::string_view rest = util::trim_unicode_space(line);
            if (!rest.empty() && !items.empty()) {
                items.back() += ' ';
                items.back() += rest;
            }
        }
    });
    return items;
}

nlohmann::ordered_json serialize_release_notes(const ReleaseNotes& notes) {
    return {{"version", notes.version}, {"items", notes.items}};
}

std::optional<ReleaseNotes> release_notes_for(std::string_view version, std::string_view changelog) {
    const std::string heading = "## " + std::string(version);
    enum class Place { Before, Inside, After } place = Place::Before;
    std::string section;
    for_each_line(changelog, [&](std::string_view line) {
        if (place == Place::Before) {
            // Only trailing white space is ignored: a heading line starts with '#' itself.
            if (line.starts_with('#') && util::trim_unicode_space(line) == heading) place = Place::Inside;
        } else if (place == Place::Inside) {
            if (line.starts_with("## ")) {
                place = Place::After;
                return;
            }
            section.append(line);
            section += '\n';
        }
    });
    auto items = note_items(section);
    if (items.empty()) return std::nullopt;
    return ReleaseNotes{std::string(version), std::move(items)};
}

std::optional<ReleaseNotes> release_notes_for(std::string_view version) {
    return release_notes_for(version, changelog_text());
}

} // namespace updater
