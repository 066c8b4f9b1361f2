// The TOML reader and the in-place TOML editor behind both settings files. The identity file (online/identity)
// and the built-in registry of known builds (build/versions) also read TOML with the library directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace settings {

/// Why a text is not valid TOML: the reader's description and where (1-based line and column; columns
/// count characters).
struct TomlError {
    std::string description;
    std::size_t line = 0;
    std::size_t column = 0;
};

/// "TOML parse error at line L, column C: DESCRIPTION".
std::string toml_error_text(const TomlError& error);

struct Absent {};
struct OtherType {};
/// A root key's value as the settings readers take it: absent, of a type they never read (float, date,
/// array, table), or one of the three scalar types they read.
using RootValue = std::variant<Absent, OtherType, std::string, bool, std::int64_t>;

/// The root keys of a TOML text.
using RootTable = std::map<std::string, RootValue, std::less<>>;

/// Parses a TOML text (a leading byte-order mark is allowed) and answers its root keys.
std::expected<RootTable, TomlError> read_root_table(std::string_view text);

/// The value of a root key; Absent when the key is not there.
const RootValue& root_value(const RootTable& table, std::string_view key);

/// A value the editor writes.
using TomlScalar = std::variant<std::string, bool, std::int64_t>;

/// The TOML form of a value: a basic string (with escapes; invalid UTF-8 replaced by U+FFFD), true or
/// false, or a decimal integer.
std::string toml_scalar_text(const TomlScalar& value);

/// A TOML text edited in place: everything the edits do not touch (comments, blank lines, key order and
/// spelling, line ends, a byte-order mark, tables) stays byte for byte.
struct TomlDocument {
    std::string text;    ///< the current text
    std::string failure; ///< set when an edit could not be made; the document then does not render
};

/// Parses a text into an editable document.
std::expected<TomlDocument, TomlError> parse_document(std::string text);

/// Sets a root key to a value, or removes it when no value is given. An existing root key keeps its place,
/// spelling and trailing comment and gets the new value, whatever the old one's type; a key defined
/// through dotted keys or table headers is removed with all its statements and written again as a plain
/// key. A new key goes on the line after the last root key, before the first table header.
void set_or_remove_key(TomlDocument& document, std::string_view key, const std::optional<TomlScalar>& value);

/// The edited text, checked to be valid TOML; an error text when an edit failed.
std::expected<std::string, std::string> render_document(const TomlDocument& document);

/// Each root key's value written as TOML on its own: strings in double quotes with escapes, numbers,
/// booleans and dates as TOML writes them, arrays and tables inline on one line. Used by the diagnostics to
/// copy allow-listed keys without anything else of the file.
std::expected<std::map<std::string, std::string, std::less<>>, TomlError> root_values_as_toml(std::string_view text);

// ---- Nested tables (achievements' unlock file) ----

/// One entry of a table: its key, and the integer under the looked-for field when the entry's value is a
/// table holding an integer there.
struct TableEntry {
    std::string key;
    std::optional<std::int64_t> field;
};

/// The entries of the table under the root key `table` of a TOML text, with the integer `field` of each;
/// nothing when that key is missing or its value is not a table. Fails on text that is not TOML (invalid
/// UTF-8 included).
std::expected<std::optional<std::vector<TableEntry>>, TomlError>
read_table_entries(std::string_view text, std::string_view table, std::string_view field);

} // namespace settings
