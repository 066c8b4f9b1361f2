#include "util/toml_document.hpp"

#include "platform/folders.hpp"
#include "util/toml_depth.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <sstream>
#include <toml++/toml.h>
#include <vector>

namespace settings {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Every TOML text this module reads goes through here: its depth is bounded before the library recurses.
std::expected<toml::table, TomlError> parse_toml(std::string_view text) {
    if (auto excess = util::find_toml_depth_excess(text))
        return std::unexpected(TomlError{std::string(util::toml_depth_excess_text()), excess->line, excess->column});
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(TomlError{std::string(e.description()), e.source().begin.line, e.source().begin.column});
    } catch (const std::exception& e) {
        return std::unexpected(TomlError{e.what(), 0, 0});
    }
}

// Byte positions of a text's lines, so that the reader's line and column positions can be turned into
// offsets. Lines end at '\n' (a CR before it belongs to the line); the first one starts after a BOM.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {
        std::size_t start = text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
        starts_.push_back(start);
        for (std::size_t i = start; i < text.size(); ++i)
            if (text[i] == '\n') starts_.push_back(i + 1);
    }

    std::size_t count() const { return starts_.size(); }

    /// The first byte of a 1-based line (line 0 counts as line 1; past the end, the end of the text).
    std::size_t start(std::size_t line) const {
        if (line == 0) line = 1;
        return line <= starts_.size() ? starts_[line - 1] : text_.size();
    }

    /// The byte after a line's line feed (or the end of the text).
    std::size_t end(std::size_t line) const { return line < starts_.size() ? starts_[line] : text_.size(); }

    /// The byte at a 1-based line and character column; a column past the line's end gives its end.
    std::size_t offset(const toml::source_position& position) const {
        std::size_t at = start(position.line);
        for (std::size_t column = 1; column < position.column; ++column) {
            if (at >= text_.size() || text_[at] == '\n') break;
            ++at;
            while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
        }
        return at;
    }

    std::string_view line_text(std::size_t line) const { return text_.substr(start(line), end(line) - start(line)); }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

bool is_table_section(const toml::node& node) {
    auto* table = node.as_table();
    return table && !table->is_inline();
}

// An array made by [[header]] sections rather than written as a value.
bool is_table_array(const toml::node& node) {
    auto* array = node.as_array();
    return array && !array->empty() && is_table_section(*array->get(0));
}

// What the text holds for one root key.
struct RootEntry {
    bool plain = false;          ///< written as `key = value` at the root
    std::size_t value_begin = 0; ///< the value's bytes, for a plain key
    std::size_t value_end = 0;
    std::set<std::size_t> lines; ///< every line that defines the key or something under it
};

struct Index {
    std::map<std::string, RootEntry, std::less<>> entries;
    std::optional<std::size_t> first_header_line;
    std::optional<std::size_t> last_root_line; ///< last line of the last statement before any header
};

// Walks what a node defines, noting its lines: a statement (`key = value`, whatever its value spans) owns
// all lines from its key to its value's end; a section owns its header line, and a table made by dotted
// keys its first statement's line. Every statement starts a line of its own, so deleting these lines
// removes exactly the node's definitions.
struct Walk {
    const Lines& lines;
    std::string_view text;
    std::set<std::size_t>* owned = nullptr;
    std::vector<std::size_t> header_lines;
    std::vector<std::pair<std::size_t, std::size_t>> statements;

    void node(const toml::node& value, std::size_t key_line) {
        if (is_table_section(value)) {
            std::size_t line = value.source().begin.line;
            owned->insert(line);
            std::size_t at = lines.offset(value.source().begin);
            if (at < text.size() && text[at] == '[') header_lines.push_back(line);
            for (auto&& [key, child] : *value.as_table()) node(child, key.source().begin.line);
        } else if (is_table_array(value)) {
            for (auto&& element : *value.as_array()) node(element, key_line);
        } else {
            std::size_t last = std::max<std::size_t>(key_line, value.source().end.line);
            for (std::size_t line = key_line; line <= last; ++line) owned->insert(line);
            statements.emplace_back(key_line, last);
        }
    }
};

Index index_of(std::string_view text, const toml::table& root) {
    Lines lines(text);
    Index index;
    Walk walk{lines, text, nullptr, {}, {}};
    for (auto&& [key, value] : root) {
        RootEntry entry;
        walk.owned = &entry.lines;
        walk.node(value, key.source().begin.line);
        if (!is_table_section(value) && !is_table_array(value)) {
            entry.plain = true;
            entry.value_begin = lines.offset(value.source().begin);
            entry.value_end = std::max(entry.value_begin, lines.offset(value.source().end));
        }
        index.entries.emplace(std::string(key.str()), std::move(entry));
    }
    if (!walk.header_lines.empty())
        index.first_header_line = *std::min_element(walk.header_lines.begin(), walk.header_lines.end());
    for (auto [first, last] : walk.statements)
        if (!index.first_header_line || first < *index.first_header_line)
            index.last_root_line = std::max(index.last_root_line.value_or(0), last);
    return index;
}

std::string line_ending_of(std::string_view text) {
    auto lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string without_lines(std::string_view text, const std::set<std::size_t>& doomed) {
    Lines lines(text);
    std::string out(text.substr(0, lines.start(1)));
    for (std::size_t line = 1; line <= lines.count(); ++line)
        if (!doomed.contains(line)) out += lines.line_text(line);
    return out;
}

bool is_comment_line(std::string_view line) {
    auto first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '#';
}

bool is_bare_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Adds `key = value` after the last root statement; with none, before the first table header and the
// comments directly above it; with neither, at the end.
void append_statement(std::string& text, const Index& index, std::string_view statement) {
    Lines lines(text);
    std::string eol = line_ending_of(text);
    if (index.last_root_line) {
        std::size_t at = lines.end(*index.last_root_line);
        if (at == text.size() && !text.empty() && text.back() != '\n') text.insert(at, eol + std::string(statement));
        else text.insert(at, std::string(statement) + eol);
    } else if (index.first_header_line) {
        std::size_t line = *index.first_header_line;
        while (line > 1 && is_comment_line(lines.line_text(line - 1))) --line;
        text.insert(lines.start(line), std::string(statement) + eol + eol);
    } else {
        if (text.size() > lines.start(1) && text.back() != '\n') text += eol;
        text += statement;
        text += eol;
    }
}

// One edit step on a valid text; answers false with the document's failure set when the text no longer
// parses (which an edit must never cause).
bool parse_for_edit(TomlDocument& document, toml::table& root) {
    auto parsed = parse_toml(document.text);
    if (!parsed) {
        document.failure = "the settings edit produced invalid TOML: " + toml_error_text(parsed.error());
        return false;
    }
    root = std::move(*parsed);
    return true;
}

} // namespace

std::string toml_error_text(const TomlError& error) {
    return fmt::format("TOML parse error at line {}, column {}: {}", error.line, error.column, error.description);
}

std::expected<RootTable, TomlError> read_root_table(std::string_view text) {
    auto parsed = parse_toml(text);
    if (!parsed) return std::unexpected(parsed.error());
    RootTable table;
    for (auto&& [key, value] : *parsed) {
        RootValue read = OtherType{};
        if (auto* text_value = value.as_string()) read = text_value->get();
        else if (auto* boolean = value.as_boolean()) read = boolean->get();
        else if (auto* integer = value.as_integer()) read = integer->get();
        table.emplace(std::string(key.str()), std::move(read));
    }
    return table;
}

const RootValue& root_value(const RootTable& table, std::string_view key) {
    static const RootValue absent = Absent{};
    auto it = table.find(key);
    return it == table.end() ? absent : it->second;
}

std::string toml_scalar_text(const TomlScalar& value) {
    if (auto* boolean = std::get_if<bool>(&value)) return *boolean ? "true" : "false";
    if (auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    std::string out = "\"";
    for (unsigned char c : platform::lossy_utf8(std::get<std::string>(value))) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
            else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::expected<TomlDocument, TomlError> parse_document(std::string text) {
    auto parsed = parse_toml(text);
    if (!parsed) return std::unexpected(parsed.error());
    return TomlDocument{std::move(text), {}};
}

void set_or_remove_key(TomlDocument& document, std::string_view key, const std::optional<TomlScalar>& value) {
    if (!document.failure.empty()) return;
    toml::table root;
    if (!parse_for_edit(document, root)) return;
    Index index = index_of(document.text, root);
    auto found = index.entries.find(key);

    if (found != index.entries.end() && value && found->second.plain) {
        const RootEntry& entry = found->second;
        document.text.replace(entry.value_begin, entry.value_end - entry.value_begin, toml_scalar_text(*value));
        return;
    }
    if (found != index.entries.end()) {
        document.text = without_lines(document.text, found->second.lines);
        if (!value) return;
        if (!parse_for_edit(document, root)) return;
        index = index_of(document.text, root);
    }
    if (!value) return;
    std::string key_text = is_bare_key(key) ? std::string(key) : toml_scalar_text(std::string(key));
    append_statement(document.text, index, key_text + " = " + toml_scalar_text(*value));
}

std::expected<std::string, std::string> render_document(const TomlDocument& document) {
    if (!document.failure.empty()) return std::unexpected(document.failure);
    if (auto parsed = parse_toml(document.text); !parsed)
        return std::unexpected("the settings edit produced invalid TOML: " + toml_error_text(parsed.error()));
    return document.text;
}

// ---- Root values as TOML text (diagnostics' settings extracts).
namespace {
void make_inline(toml::node& node) {
    if (auto* table = node.as_table()) {
        table->is_inline(true);
        for (auto&& [key, value] : *table) make_inline(value);
    } else if (auto* array = node.as_array()) {
        for (auto& element : *array) make_inline(element);
    }
}
} // namespace

std::expected<std::map<std::string, std::string, std::less<>>, TomlError> root_values_as_toml(std::string_view text) {
    auto parsed = parse_toml(text);
    if (!parsed) return std::unexpected(parsed.error());
    std::map<std::string, std::string, std::less<>> values;
    for (auto&& [key, value] : *parsed) {
        std::ostringstream out;
        value.visit([&](auto& node) {
            auto copy = node;
            make_inline(copy);
            out << toml::toml_formatter(copy, toml::format_flags::allow_unicode_strings);
        });
        values.emplace(std::string(key.str()), out.str());
    }
    return values;
}

// ---- Nested tables (achievements' unlock file) ----

std::expected<std::optional<std::vector<TableEntry>>, TomlError>
read_table_entries(std::string_view text, std::string_view table, std::string_view field) {
    if (!platform::is_valid_utf8(text)) return std::unexpected(TomlError{"invalid UTF-8", 0, 0});
    auto parsed = parse_toml(text);
    if (!parsed) return std::unexpected(parsed.error());
    const toml::table* found = parsed->get_as<toml::table>(table);
    if (!found) return std::optional<std::vector<TableEntry>>();
    std::vector<TableEntry> entries;
    for (auto&& [key, value] : *found) {
        TableEntry entry{std::string(key.str()), std::nullopt};
        if (const auto* inner = value.as_table())
            if (const auto* integer = inner->get_as<std::int64_t>(field)) entry.field = integer->get();
        entries.push_back(std::move(entry));
    }
    return std::optional<std::vector<TableEntry>>(std::move(entries));
}

} // namespace settings
