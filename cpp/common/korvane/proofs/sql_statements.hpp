// What the SQL a migration's forward code runs does to the rows, read from its text.
//
// The text is read as written in the code: a literal, or one made of literals by `%`,
// `+`, `str.format`, an f-string or `str.join`, through the names it is assigned to.
// Parts given at run time read as `?`.  A statement that reads (`SELECT`), creates a
// schema object only where it is missing (`CREATE ... IF NOT EXISTS`), or updates
// columns to values that are not their own (`SET a = 1`, `SET a = other.b`) can run
// again; one that inserts, deletes, drops a table, changes the schema otherwise, or
// updates a column from its own value (`SET views = views + 1`) cannot.  A text that
// cannot be read is not known.
#pragma once

#include <korvane/common.hpp>
#include <korvane/text.hpp>

#include <cctype>
#include <string>
#include <vector>

namespace korvane::proofs {

enum class SqlEffect { kRepeatable, kHazard, kUnknown };

namespace sql_detail {

// A word of a statement at the top level of its parentheses: an identifier, possibly
// qualified (`t.col`), lower-cased; or a single character of punctuation.
struct Token {
    std::string text;
    int depth;
};

inline bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The statement's tokens, with comments and the contents of string literals left
// out and quoted identifiers unquoted.
inline std::vector<Token> tokens_of(const std::string& statement) {
    std::vector<Token> tokens;
    int depth = 0;
    for (size_t i = 0; i < statement.size();) {
        char c = statement[i];
        if (c == '\'') {  // a literal: its contents are no identifiers
            for (++i; i < statement.size(); ++i)
                if (statement[i] == '\'') {
                    if (i + 1 < statement.size() && statement[i + 1] == '\'') ++i;
                    else break;
                }
            ++i;
            tokens.push_back({"''", depth});
        } else if (c == '"') {
            ++i;
        } else if (c == '%' && i + 1 < statement.size() && (statement[i + 1] == 's' || statement[i + 1] == '(')) {
            // a parameter (`%s`, `%(name)s`): a value, never a column
            size_t close = statement[i + 1] == '(' ? statement.find(')', i) : i + 1;
            i = close == std::string::npos ? statement.size() : close + 2;
            tokens.push_back({"%s", depth});
        } else if (is_word_char(c)) {
            size_t start = i;
            while (i < statement.size() && (is_word_char(statement[i]) || statement[i] == '"')) ++i;
            std::string word;
            for (size_t k = start; k < i; ++k)
                if (statement[k] != '"') word += static_cast<char>(std::tolower(static_cast<unsigned char>(statement[k])));
            tokens.push_back({word, depth});
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else {
            if (c == ')') --depth;
            tokens.push_back({std::string(1, c), depth});
            if (c == '(') ++depth;
            ++i;
        }
    }
    return tokens;
}

// The text without comments, split into statements at the top-level semicolons.
inline std::vector<std::string> statements_of(const std::string& text) {
    std::vector<std::string> statements(1);
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            while (i < text.size() && text[i] != '\n') ++i;
            statements.back() += '\n';
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
            statements.back() += ' ';
            continue;
        }
        if (c == '\'') {  // keep a literal whole, semicolons and all
            size_t start = i;
            for (++i; i < text.size(); ++i)
                if (text[i] == '\'') {
                    if (i + 1 < text.size() && text[i + 1] == '\'') ++i;
                    else break;
                }
            statements.back() += text.substr(start, i - start + 1);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ';' && depth <= 0) {
            statements.emplace_back();
            continue;
        }
        statements.back() += c;
    }
    return statements;
}

inline bool is_word(const Token& token, const char* word) { return token.text == word; }

inline bool has_words(const std::vector<Token>& tokens, size_t from, std::initializer_list<const char*> words) {
    size_t at = from;
    for (const char* word : words) {
        if (at >= tokens.size() || tokens[at].text != word) return false;
        ++at;
    }
    return true;
}

// Whether the statement holds the words in a row anywhere.
inline bool holds_words(const std::vector<Token>& tokens, std::initializer_list<const char*> words) {
    for (size_t i = 0; i < tokens.size(); ++i)
        if (has_words(tokens, i, words)) return true;
    return false;
}

// The last part of a qualified name (`public.t` -> `t`).
inline std::string last_part(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

inline bool is_identifier(const std::string& word) {
    return !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) && word != "''" &&
           (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_' ||
            static_cast<unsigned char>(word[0]) >= 0x80);
}

// Whether an UPDATE sets a column from its own value: a value of the SET list names a
// column it sets, unqualified or qualified by the updated table (or its alias).  A
// column given at run time (`?`) counts as any column.
inline bool updates_by_own_values(const std::vector<Token>& tokens, size_t update_at) {
    size_t at = update_at + 1;
    if (at < tokens.size() && is_word(tokens[at], "only")) ++at;
    if (at >= tokens.size()) return true;
    std::vector<std::string> owners{last_part(tokens[at].text)};
    ++at;
    if (at < tokens.size() && is_word(tokens[at], "as")) ++at;
    if (at < tokens.size() && tokens[at].depth == 0 && !is_word(tokens[at], "set")) owners.push_back(tokens[at++].text);
    if (at >= tokens.size() || !is_word(tokens[at], "set")) return true;
    // the SET list up to the top-level FROM, WHERE or RETURNING
    size_t end = at + 1;
    while (end < tokens.size() && !(tokens[end].depth == 0 && (is_word(tokens[end], "from") ||
                                                                 is_word(tokens[end], "where") ||
                                                                 is_word(tokens[end], "returning"))))
        ++end;
    std::vector<std::string> written;
    bool any_column = false;  // a column given at run time
    std::vector<const Token*> values;
    bool in_value = false;
    for (size_t i = at + 1; i < end; ++i) {
        const Token& token = tokens[i];
        if (token.depth == 0 && token.text == ",") {
            in_value = false;
        } else if (token.depth == 0 && token.text == "=" && !in_value) {
            in_value = true;
        } else if (in_value) {
            values.push_back(&token);
        } else if (token.text == "?") {
            any_column = true;
        } else if (is_identifier(token.text)) {
            written.push_back(last_part(token.text));
        }
    }
    for (const Token* token : values) {
        if (!is_identifier(token->text)) continue;
        size_t dot = token->text.rfind('.');
        if (dot != std::string::npos) {
            std::string owner = last_part(token->text.substr(0, dot));
            bool own_table = false;
            for (const std::string& name : owners) own_table = own_table || name == owner;
            if (!own_table) continue;
        }
        std::string column = last_part(token->text);
        if (any_column) return true;
        for (const std::string& name : written)
            if (name == column) return true;
    }
    return false;
}

// What one statement does when it runs again.
inline SqlEffect statement_effect(const std::vector<Token>& tokens) {
    if (tokens.empty()) return SqlEffect::kRepeatable;
    const std::string& first = tokens[0].text;
    if (first == "?") return SqlEffect::kUnknown;
    for (size_t i = 0; i < tokens.size(); ++i)  // rows written anywhere, a data-changing CTE included
        if (has_words(tokens, i, {"insert", "into"}) || has_words(tokens, i, {"delete", "from"}) ||
            has_words(tokens, i, {"merge", "into"}) || is_word(tokens[i], "truncate"))
            return SqlEffect::kHazard;
    if (first == "with")  // the statement after the common table expressions
        for (size_t i = 1; i < tokens.size(); ++i) {
            if (tokens[i].depth != 0) continue;
            if (is_word(tokens[i], "select")) return SqlEffect::kRepeatable;
            if (is_word(tokens[i], "update"))
                return updates_by_own_values(tokens, i) ? SqlEffect::kHazard : SqlEffect::kRepeatable;
        }
    if (first == "select" || first == "show" || first == "explain" || first == "values" || first == "set" ||
        first == "reset" || first == "analyze" || first == "vacuum" || first == "refresh" || first == "reindex" ||
        first == "notify" || first == "begin" || first == "commit")
        return SqlEffect::kRepeatable;
    if (first == "update") return updates_by_own_values(tokens, 0) ? SqlEffect::kHazard : SqlEffect::kRepeatable;
    // schema objects: made again only where missing, dropped only where present (a table
    // dropped takes its rows)
    if (first == "create") return holds_words(tokens, {"if", "not", "exists"}) || has_words(tokens, 1, {"or", "replace"})
                                      ? SqlEffect::kRepeatable
                                      : SqlEffect::kHazard;
    if (first == "drop")
        return holds_words(tokens, {"if", "exists"}) && !has_words(tokens, 1, {"table"}) &&
                       !has_words(tokens, 1, {"schema"})
                   ? SqlEffect::kRepeatable
                   : SqlEffect::kHazard;
    if (first == "alter" || first == "comment" || first == "grant" || first == "revoke" || first == "copy" ||
        first == "rename")
        return SqlEffect::kHazard;
    return SqlEffect::kUnknown;
}

}  // namespace sql_detail

// What running the SQL text again does: the worst of its statements.
inline SqlEffect sql_text_effect(const std::string& text) {
    SqlEffect effect = SqlEffect::kRepeatable;
    bool any = false;
    for (const std::string& statement : sql_detail::statements_of(text)) {
        std::vector<sql_detail::Token> tokens = sql_detail::tokens_of(statement);
        if (tokens.empty()) continue;
        any = true;
        SqlEffect one = sql_detail::statement_effect(tokens);
        if (one == SqlEffect::kHazard) return one;
        if (one == SqlEffect::kUnknown) effect = one;
    }
    return any ? effect : SqlEffect::kUnknown;
}

}  // namespace korvane::proofs
