// Module text written in syntax newer than Python 3.8, lowered to 3.8 text that the
// checks read alike, for a text the 3.8 parser refused.  Every place that parses a
// module's text reads it through here: astroid's builder (helpers wraps it once, so the
// linter, imports astroid follows and every tree built from text are covered) and the
// parses made with `compile` (`compile_module`).
//
// Lowering keeps every line and every column: it replaces characters with others, and
// only at the end of a line (before its line break) adds a few.  The characters it
// changed are its changes; a finding or an edit there is no finding or edit of the
// original text.  What it lowers:
// - `with (a as x, b as y):`: the brackets, a trailing comma and the comments on the
//   header's lines go, and each of those lines but the last ends with a backslash;
// - `except A, B:` is `except(A, B):`, the colon moved up into a blank after it or
//   onto the end of its line;
// - type parameters, `def f[T](x: T)`, `class C[K, R](Base)`: the brackets and what
//   they hold are blanked;
// - `type X = int` is `X      = int`;
// - a string inside an f-string's field quoted as the f-string is takes the other quote;
// - `match subject:` reads `with  subject:`, each `case pattern:` reads `if 1:`.
// Anything else stays as it is, and the parser's own error stands.
#pragma once

#include <korvane/common.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace korvane::newer_syntax {

enum Construct : unsigned {
    kMatch = 1u << 0,
    kWithBrackets = 1u << 1,
    kExceptWithoutBrackets = 1u << 2,
    kTypeParameters = 1u << 3,
    kTypeAlias = 1u << 4,
    kFstringQuotes = 1u << 5,
};

// The constructs' names, in the order of their bits.
inline constexpr const char* kConstructNames[] = {
    "match", "with brackets", "except without brackets", "type parameters", "type alias", "f-string quotes",
};

// A run of changed characters: `line` from 1, columns from..to (characters, from 0);
// columns past the end of the line's own text are characters added there.
struct Change {
    long line;
    long from;
    long to;
    unsigned construct;
};

struct Lowering {
    std::u32string text;
    std::vector<Change> changes;
    unsigned constructs = 0;
};

namespace detail {

inline bool is_line_break(char32_t c) { return c == '\n' || c == '\r'; }
inline bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\f'; }
inline bool is_id_start(char32_t c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
inline bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_id_char(char32_t c) { return is_id_start(c) || is_digit(c); }
inline size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// A reason the text cannot be lowered: the scanner stops, and the parser's error stands.
struct Refused {};

enum class Kind { Name, Number, String, Op, Comment };

struct Token {
    Kind kind;
    size_t start;
    size_t end;
    int depth;  // open brackets before it
};

// The delimiter of a string: its quote and whether it is tripled.
struct Delimiter {
    char32_t quote;
    bool triple;
};

// The lines of the text: where each starts, where its own text ends (before the line
// break) and where the next starts.
struct Lines {
    std::vector<size_t> start, end;

    explicit Lines(const std::u32string& s) {
        size_t at = 0, n = s.size();
        while (true) {
            start.push_back(at);
            size_t i = at;
            while (i < n && !is_line_break(s[i])) ++i;
            end.push_back(i);
            if (i >= n) break;
            at = i + ((s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1);
            if (at >= n) {
                start.push_back(at);
                end.push_back(at);
                break;
            }
        }
    }
    size_t count() const { return start.size(); }
    // The line (from 0) that holds offset `pos`.
    size_t of(size_t pos) const {
        return static_cast<size_t>(std::upper_bound(start.begin(), start.end(), pos) - start.begin()) - 1;
    }
};

class Lowerer {
  public:
    explicit Lowerer(const std::u32string& source)
        : src_(source), out_(source), lines_(source), appended_(lines_.count()),
          continued_(lines_.count(), false), changed_(source.size(), 0) {}

    std::optional<Lowering> run() {
        try {
            scan();
            match_brackets();
            for (size_t i = 0; i < logical_.size(); ++i) lower_line(i);
            keep_byte_columns();
        } catch (const Refused&) {
            return std::nullopt;
        }
        if (constructs_ == 0) return std::nullopt;
        return finish();
    }

  private:
    // --- scanning ------------------------------------------------------------------

    char32_t at(size_t i) const { return i < src_.size() ? src_[i] : 0; }

    void scan() {
        size_t i = 0, n = src_.size();
        int depth = 0;
        size_t first = 0;  // first token of the logical line being read
        auto end_logical = [&]() {
            for (size_t t = first; t < tokens_.size(); ++t) {
                if (tokens_[t].kind != Kind::Comment) {
                    logical_.push_back({first, tokens_.size()});
                    break;
                }
            }
            first = tokens_.size();
        };
        while (i < n) {
            char32_t c = src_[i];
            if (is_blank(c) || c == 0xFEFF) {
                ++i;
            } else if (is_line_break(c)) {
                if (depth == 0) end_logical();
                i += (c == '\r' && at(i + 1) == '\n') ? 2 : 1;
            } else if (c == '#') {
                size_t s = i;
                while (i < n && !is_line_break(src_[i])) ++i;
                tokens_.push_back({Kind::Comment, s, i, depth});
            } else if (c == '\\' && is_line_break(at(i + 1))) {
                continued_[lines_.of(i)] = true;
                i += (at(i + 1) == '\r' && at(i + 2) == '\n') ? 3 : 2;
            } else if (is_id_start(c)) {
                size_t s = i;
                while (i < n && is_id_char(src_[i])) ++i;
                if (i < n && (src_[i] == '"' || src_[i] == '\'') && is_prefix(s, i)) {
                    i = string_at(s, i, {});
                    tokens_.push_back({Kind::String, s, i, depth});
                } else {
                    tokens_.push_back({Kind::Name, s, i, depth});
                }
            } else if (is_digit(c) || (c == '.' && is_digit(at(i + 1)))) {
                size_t s = i;
                i = number_end(i);
                tokens_.push_back({Kind::Number, s, i, depth});
            } else if (c == '"' || c == '\'') {
                size_t s = i;
                i = string_at(s, i, {});
                tokens_.push_back({Kind::String, s, i, depth});
            } else {
                size_t s = i;
                i = op_end(i);
                tokens_.push_back({Kind::Op, s, i, depth});
                if (c == '(' || c == '[' || c == '{') ++depth;
                if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
            }
        }
        end_logical();
    }

    bool is_prefix(size_t s, size_t e) const {
        if (e - s > 2) return false;
        std::u32string p;
        for (size_t k = s; k < e; ++k) p += static_cast<char32_t>(src_[k] | 0x20);
        return p == U"r" || p == U"u" || p == U"b" || p == U"f" || p == U"br" || p == U"rb" ||
               p == U"fr" || p == U"rf";
    }

    bool prefix_has(size_t s, size_t e, char32_t letter) const {
        for (size_t k = s; k < e; ++k)
            if ((src_[k] | 0x20) == letter) return true;
        return false;
    }

    size_t number_end(size_t i) const {
        char32_t base = at(i + 1) | 0x20;
        bool radix = src_[i] == '0' && (base == 'x' || base == 'o' || base == 'b');
        while (i < src_.size()) {
            char32_t c = src_[i];
            if (!radix && (c == 'e' || c == 'E') && (at(i + 1) == '+' || at(i + 1) == '-') &&
                is_digit(at(i + 2))) {
                i += 2;
            } else if (is_id_char(c) || c == '.') {
                ++i;
            } else {
                break;
            }
        }
        return i;
    }

    size_t op_end(size_t i) const {
        static const char32_t* const kLong[] = {U"**=", U"//=", U">>=", U"<<=", U"...", U"->", U"**", U"//",
                                                U"==",  U"!=",  U"<=",  U">=",  U"<<",  U">>", U"+=", U"-=",
                                                U"*=",  U"/=",  U"%=",  U"&=",  U"|=",  U"^=", U"@=", U":="};
        for (const char32_t* op : kLong) {
            size_t k = 0;
            while (op[k] && at(i + k) == op[k]) ++k;
            if (!op[k]) return i + k;
        }
        return i + 1;
    }

    bool delimiter_at(size_t i, Delimiter d) const {
        if (at(i) != d.quote) return false;
        return !d.triple || (at(i + 1) == d.quote && at(i + 2) == d.quote);
    }

    // Whether character i of a string is its own new delimiter or one of an enclosing
    // string's, which would end that string early for the 3.8 tokenizer.
    bool ends_early(size_t i, const std::vector<Delimiter>& enclosing) const {
        for (const Delimiter& d : enclosing)
            if (delimiter_at(i, d)) return true;
        return false;
    }

    // The string whose prefix starts at `s` and quote at `q`, up to its end.  `enclosing`
    // holds the delimiters of the f-strings whose fields it stands in, innermost last:
    // such a string may not hold a backslash, and one quoted as one of them takes the
    // other quote.
    size_t string_at(size_t s, size_t q, std::vector<Delimiter> enclosing) {
        bool nested = !enclosing.empty();
        bool raw = prefix_has(s, q, 'r');
        bool formatted = prefix_has(s, q, 'f');
        Delimiter own{src_[q], at(q + 1) == src_[q] && at(q + 2) == src_[q]};
        size_t width = own.triple ? 3 : 1;
        Delimiter written = own;
        if (nested && clashes(own, enclosing)) {
            written.quote = own.quote == '"' ? '\'' : '"';
            if (clashes(written, enclosing)) throw Refused();
        }
        size_t i = q + width;
        std::vector<Delimiter> inner = enclosing;
        inner.push_back(written);
        while (true) {
            if (i >= src_.size()) throw Refused();
            if (delimiter_at(i, own)) break;
            char32_t c = src_[i];
            if (nested && ends_early(i, inner)) throw Refused();
            if (is_line_break(c) && !own.triple) throw Refused();
            if (c == '\\') {
                if (nested) throw Refused();
                char32_t next = at(i + 1);
                if (formatted && (next == '{' || next == '}')) {
                    ++i;
                } else if (formatted && !raw && next == 'N' && at(i + 2) == '{') {
                    i += 3;
                    while (i < src_.size() && src_[i] != '}' && !is_line_break(src_[i])) ++i;
                    ++i;
                } else {
                    i += (next == '\r' && at(i + 2) == '\n') ? 3 : 2;
                }
                continue;
            }
            if (formatted && c == '{') {
                if (at(i + 1) == '{') {
                    i += 2;
                    continue;
                }
                i = field_end(i + 1, inner);
                continue;
            }
            if (formatted && c == '}') {
                if (at(i + 1) != '}') throw Refused();
                i += 2;
                continue;
            }
            ++i;
        }
        if (written.quote != own.quote) {
            for (size_t k = 0; k < width; ++k) {
                set(q + k, written.quote, kFstringQuotes);
                set(i + k, written.quote, kFstringQuotes);
            }
        }
        return i + width;
    }

    // Whether a string delimited by `d` stands in a field where the 3.8 tokenizer would
    // take its quotes for the end of an enclosing f-string.
    static bool clashes(Delimiter d, const std::vector<Delimiter>& enclosing) {
        for (const Delimiter& e : enclosing)
            if (e.quote == d.quote && (!e.triple || d.triple)) return true;
        return false;
    }

    // The end (past its `}`) of the replacement field whose expression starts at i.
    size_t field_end(size_t i, const std::vector<Delimiter>& enclosing) {
        bool single_line = std::any_of(enclosing.begin(), enclosing.end(), [](const Delimiter& d) { return !d.triple; });
        int depth = 0;
        while (true) {
            if (i >= src_.size()) throw Refused();
            char32_t c = src_[i];
            if (is_line_break(c)) {
                if (single_line) throw Refused();
                ++i;
            } else if (c == '#' || c == '\\') {
                throw Refused();
            } else if (is_id_start(c)) {
                size_t s = i;
                while (i < src_.size() && is_id_char(src_[i])) ++i;
                if (i < src_.size() && (src_[i] == '"' || src_[i] == '\'') && is_prefix(s, i))
                    i = string_at(s, i, enclosing);
            } else if (c == '"' || c == '\'') {
                i = string_at(i, i, enclosing);
            } else if (c == '(' || c == '[' || c == '{') {
                ++depth;
                ++i;
            } else if (c == ')' || c == ']') {
                if (depth > 0) --depth;
                ++i;
            } else if (c == '}') {
                if (depth == 0) return i + 1;
                --depth;
                ++i;
            } else if (depth == 0 && c == '!' && at(i + 1) != '=') {
                i += 1;
                while (i < src_.size() && is_id_char(src_[i])) ++i;
            } else if (depth == 0 && c == ':') {
                return format_end(i + 1, enclosing);
            } else if (c == '=' || c == '!' || c == '<' || c == '>') {
                i += at(i + 1) == '=' ? 2 : 1;
            } else {
                ++i;
            }
        }
    }

    // The end (past the field's `}`) of a format that starts at i, after the field's colon.
    size_t format_end(size_t i, const std::vector<Delimiter>& enclosing) {
        while (true) {
            if (i >= src_.size()) throw Refused();
            if (ends_early(i, enclosing) || src_[i] == '\\' || is_line_break(src_[i])) throw Refused();
            if (src_[i] == '{') {
                i = field_end(i + 1, enclosing);
            } else if (src_[i] == '}') {
                return i + 1;
            } else {
                ++i;
            }
        }
    }

    void match_brackets() {
        partner_.assign(tokens_.size(), -1);
        std::vector<size_t> open;
        for (size_t t = 0; t < tokens_.size(); ++t) {
            if (tokens_[t].kind != Kind::Op) continue;
            char32_t c = src_[tokens_[t].start];
            if (c == '(' || c == '[' || c == '{') open.push_back(t);
            if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
                partner_[open.back()] = static_cast<long>(t);
                partner_[t] = static_cast<long>(open.back());
                open.pop_back();
            }
        }
    }

    // --- reading logical lines -------------------------------------------------------

    bool is_name(size_t t, const char32_t* word) const {
        if (t >= tokens_.size() || tokens_[t].kind != Kind::Name) return false;
        return src_.compare(tokens_[t].start, tokens_[t].end - tokens_[t].start, word) == 0;
    }
    bool is_op(size_t t, const char32_t* op) const {
        if (t >= tokens_.size() || tokens_[t].kind != Kind::Op) return false;
        return src_.compare(tokens_[t].start, tokens_[t].end - tokens_[t].start, op) == 0;
    }
    bool is_keyword(size_t t) const {
        static const char32_t* const kKeywords[] = {
            U"False", U"None",   U"True",    U"and",      U"as",   U"assert", U"async", U"await",
            U"break", U"class",  U"continue", U"def",     U"del",  U"elif",   U"else",  U"except",
            U"finally", U"for",  U"from",    U"global",   U"if",   U"import", U"in",    U"is",
            U"lambda", U"nonlocal", U"not",  U"or",       U"pass", U"raise",  U"return", U"try",
            U"while", U"with",   U"yield"};
        for (const char32_t* k : kKeywords)
            if (is_name(t, k)) return true;
        return false;
    }

    // The significant tokens (no comments) of logical line `n`.
    std::vector<size_t> code_of(size_t n) const {
        std::vector<size_t> code;
        for (size_t t = logical_[n].first; t < logical_[n].end; ++t)
            if (tokens_[t].kind != Kind::Comment) code.push_back(t);
        return code;
    }

    // The indentation width of logical line `n`, tabs to the next multiple of 8.
    long indent_of(size_t n) const {
        size_t first = code_of(n).front();
        size_t line = lines_.of(tokens_[first].start);
        long width = 0;
        for (size_t k = lines_.start[line]; k < tokens_[first].start; ++k)
            width = src_[k] == '\t' ? (width / 8 + 1) * 8 : width + 1;
        return width;
    }

    // The position in `code` of the first ':' at the depth of code[from].
    long header_colon(const std::vector<size_t>& code, size_t from) const {
        int depth = tokens_[code[from]].depth;
        for (size_t k = from + 1; k < code.size(); ++k)
            if (tokens_[code[k]].depth == depth && is_op(code[k], U":")) return static_cast<long>(k);
        return -1;
    }

    void lower_line(size_t n) {
        std::vector<size_t> code = code_of(n);
        if (code.empty()) return;
        size_t k = is_name(code[0], U"async") ? 1 : 0;
        if (k >= code.size()) return;
        if (is_name(code[k], U"with")) return lower_with(code, k);
        if (k == 0 && is_name(code[0], U"except")) return lower_except(code);
        if ((is_name(code[k], U"def") || is_name(code[k], U"class")) && k + 2 < code.size() &&
            tokens_[code[k + 1]].kind == Kind::Name && is_op(code[k + 2], U"["))
            return lower_type_parameters(code[k + 2]);
        if (k == 0 && is_name(code[0], U"type")) return lower_type_alias(code);
        if (k == 0 && is_name(code[0], U"match")) return lower_match(n, code);
    }

    // `with (a as x, b as y):`
    void lower_with(const std::vector<size_t>& code, size_t k) {
        if (k + 1 >= code.size() || !is_op(code[k + 1], U"(")) return;
        size_t open = code[k + 1];
        long close = partner_[open];
        if (close < 0) return;
        size_t c = static_cast<size_t>(close);
        size_t after = next_code(c);
        if (!is_op(after, U":")) return;
        int inside = tokens_[open].depth + 1;
        bool named = false;
        for (size_t t = open + 1; t < c; ++t)
            if (tokens_[t].depth == inside && is_name(t, U"as")) named = true;
        if (!named) return;
        set(tokens_[open].start, ' ', kWithBrackets);
        set(tokens_[c].start, ' ', kWithBrackets);
        size_t last = prev_code(c);
        if (last > open && tokens_[last].depth == inside && is_op(last, U","))
            set(tokens_[last].start, ' ', kWithBrackets);
        size_t first_line = lines_.of(tokens_[open].start), close_line = lines_.of(tokens_[c].start);
        for (size_t line = first_line; line < close_line; ++line) {
            if (!ends_inside_brackets(line, inside, open, c)) continue;
            for (size_t t = open; t < c; ++t)
                if (tokens_[t].kind == Kind::Comment && lines_.of(tokens_[t].start) == line)
                    for (size_t p = tokens_[t].start; p < tokens_[t].end; ++p) set(p, ' ', kWithBrackets);
            append(line, '\\', kWithBrackets);
        }
    }

    // Whether `line` ends within the header's brackets (open..close) at their own depth
    // `inside`: not inside a nested bracket or a string, and not continued by a backslash.
    bool ends_inside_brackets(size_t line, int inside, size_t open, size_t close) const {
        if (continued_[line]) return false;
        size_t line_end = lines_.end[line];
        long last = -1;
        for (size_t t = open; t <= close; ++t) {
            if (tokens_[t].start >= line_end) break;
            if (tokens_[t].kind != Kind::Comment) last = static_cast<long>(t);
        }
        if (last < 0) return true;
        const Token& tok = tokens_[static_cast<size_t>(last)];
        if (tok.end > line_end) return false;  // a string that goes on
        int depth = tok.depth;
        if (tok.kind == Kind::Op) {
            char32_t ch = src_[tok.start];
            if (ch == '(' || ch == '[' || ch == '{') ++depth;
            if (ch == ')' || ch == ']' || ch == '}') --depth;
        }
        return depth == inside;
    }

    size_t next_code(size_t t) const {
        ++t;
        while (t < tokens_.size() && tokens_[t].kind == Kind::Comment) ++t;
        return t;
    }
    size_t prev_code(size_t t) const {
        while (t > 0) {
            --t;
            if (tokens_[t].kind != Kind::Comment) return t;
        }
        return 0;
    }

    // `except A, B:`
    void lower_except(const std::vector<size_t>& code) {
        if (code.size() < 2 || is_op(code[1], U"*") || is_op(code[1], U":")) return;
        long colon = header_colon(code, 0);
        if (colon < 0) return;
        int depth = tokens_[code[0]].depth;
        bool comma = false;
        for (long k = 1; k < colon; ++k) {
            size_t t = code[static_cast<size_t>(k)];
            if (tokens_[t].depth != depth) continue;
            if (is_name(t, U"as")) return;
            if (is_op(t, U",")) comma = true;
        }
        if (!comma) return;
        size_t space = tokens_[code[0]].end;
        if (!is_blank(at(space))) throw Refused();
        size_t p = tokens_[code[static_cast<size_t>(colon)]].start;
        size_t line = lines_.of(p);
        set(space, '(', kExceptWithoutBrackets);
        set(p, ')', kExceptWithoutBrackets);
        if (p + 1 >= lines_.end[line]) {
            append(line, ':', kExceptWithoutBrackets);
        } else if (is_blank(src_[p + 1])) {
            set(p + 1, ':', kExceptWithoutBrackets);
        } else {
            throw Refused();
        }
    }

    // `def f[T](x: T)`, `class C[K](Base)`: the bracket at token `open` blanked.
    void lower_type_parameters(size_t open) {
        long close = partner_[open];
        if (close < 0) return;
        blank_lines(tokens_[open].start, tokens_[static_cast<size_t>(close)].end, kTypeParameters);
    }

    // Blanks from..to; each of its lines but the last ends with a backslash, so that
    // they stay one logical line.
    void blank_lines(size_t from, size_t to, unsigned construct) {
        for (size_t p = from; p < to; ++p)
            if (!is_line_break(src_[p])) set(p, ' ', construct);
        size_t last = lines_.of(to - 1);
        for (size_t line = lines_.of(from); line < last; ++line) append(line, '\\', construct);
    }

    // `type X = int`, `type X[T] = list[T]`
    void lower_type_alias(const std::vector<size_t>& code) {
        if (code.size() < 3 || tokens_[code[1]].kind != Kind::Name || is_keyword(code[1])) return;
        size_t k = 2;
        long params = -1;
        if (is_op(code[k], U"[")) {
            params = static_cast<long>(code[k]);
            long close = partner_[code[k]];
            if (close < 0) return;
            while (k < code.size() && code[k] != static_cast<size_t>(close)) ++k;
            ++k;
        }
        if (k >= code.size() || !is_op(code[k], U"=")) return;
        size_t from = tokens_[code[0]].start, name = tokens_[code[1]].start, name_end = tokens_[code[1]].end;
        for (size_t p = tokens_[code[0]].end; p < name; ++p)
            if (!is_blank(src_[p])) throw Refused();  // a line continued between them
        size_t w = from;
        for (size_t p = name; p < name_end; ++p) set(w++, src_[p], kTypeAlias);
        for (; w < name_end; ++w) set(w, ' ', kTypeAlias);
        if (params >= 0) lower_type_parameters(static_cast<size_t>(params));
    }

    // `match subject:` with its `case pattern:` lines
    void lower_match(size_t n, const std::vector<size_t>& code) {
        if (code.size() < 3 || !is_op(code.back(), U":") || tokens_[code.back()].depth != 0) return;
        if (tokens_[code[1]].kind == Kind::Op) {
            char32_t c = src_[tokens_[code[1]].start];
            if (c != '(' && c != '[' && c != '{' && c != '-' && c != '*' && c != '~') return;
        }
        if (n + 1 >= logical_.size()) return;
        long indent = indent_of(n), body = indent_of(n + 1);
        if (body <= indent || !is_name(code_of(n + 1).front(), U"case")) return;
        size_t keyword = tokens_[code[0]].start;
        const char32_t* with = U"with ";
        for (size_t k = 0; k < 5; ++k) set(keyword + k, with[k], kMatch);
        for (size_t m = n + 1; m < logical_.size(); ++m) {
            long at_indent = indent_of(m);
            if (at_indent <= indent) break;
            std::vector<size_t> case_code = code_of(m);
            if (at_indent == body && is_name(case_code.front(), U"case")) lower_case(case_code);
        }
    }

    // `case pattern if guard:` is `if 1:` and blanks up to the old colon.
    void lower_case(const std::vector<size_t>& code) {
        long colon = header_colon(code, 0);
        if (colon < 1) throw Refused();
        size_t from = tokens_[code[0]].start, to = tokens_[code[static_cast<size_t>(colon)]].end;
        size_t line = lines_.of(from);
        if (std::min(to, lines_.end[line]) - from < 5) throw Refused();
        const char32_t* header = U"if 1:";
        for (size_t k = 0; k < 5; ++k) set(from + k, header[k], kMatch);
        for (size_t p = from + 5; p < to; ++p)
            if (!is_line_break(src_[p])) set(p, ' ', kMatch);
    }

    // --- editing -------------------------------------------------------------------

    void set(size_t pos, char32_t c, unsigned construct) {
        if (out_[pos] == c && !changed_[pos]) return;
        out_[pos] = c;
        changed_[pos] = c == src_[pos] ? 0 : construct;
        constructs_ |= construct;
    }

    void append(size_t line, char32_t c, unsigned construct) {
        appended_[line].push_back({c, construct});
        constructs_ |= construct;
    }

    // Refuses a lowering that moves the UTF-8 columns (which the parser reports) of
    // the code after a changed character on its line: a non-ASCII character blanked
    // before code.
    void keep_byte_columns() const {
        for (size_t line = 0; line < lines_.count(); ++line) {
            size_t bytes_src = 0, bytes_out = 0;
            bool touched = false;
            for (size_t p = lines_.start[line]; p < lines_.end[line]; ++p) {
                touched = touched || changed_[p];
                if (touched && bytes_src != bytes_out && !changed_[p] && !is_blank(out_[p])) throw Refused();
                bytes_src += utf8_length(src_[p]);
                bytes_out += utf8_length(out_[p]);
            }
        }
    }

    Lowering finish() const {
        Lowering result;
        result.constructs = constructs_;
        for (size_t line = 0; line < lines_.count(); ++line) {
            size_t s = lines_.start[line], e = lines_.end[line];
            size_t next = line + 1 < lines_.count() ? lines_.start[line + 1] : src_.size();
            result.text.append(out_, s, e - s);
            long from = -1;
            unsigned kind = 0;
            for (size_t p = s; p <= e; ++p) {
                unsigned c = p < e ? changed_[p] : 0;
                if (from >= 0 && c != kind) {
                    result.changes.push_back({static_cast<long>(line + 1), from, static_cast<long>(p - s), kind});
                    from = -1;
                }
                if (c && from < 0) {
                    from = static_cast<long>(p - s);
                    kind = c;
                }
            }
            long col = static_cast<long>(e - s);
            for (const auto& added : appended_[line]) {
                result.text.push_back(added.first);
                result.changes.push_back({static_cast<long>(line + 1), col, col + 1, added.second});
                ++col;
            }
            result.text.append(out_, e, next - e);
        }
        return result;
    }

    const std::u32string& src_;
    std::u32string out_;
    Lines lines_;
    std::vector<std::vector<std::pair<char32_t, unsigned>>> appended_;
    std::vector<bool> continued_;  // lines that a backslash continues
    std::vector<unsigned> changed_;  // the construct that changed each character, or 0
    std::vector<Token> tokens_;
    std::vector<long> partner_;
    struct Logical {
        size_t first;
        size_t end;
    };
    std::vector<Logical> logical_;
    unsigned constructs_ = 0;
};

}  // namespace detail

// The lowering of a text that uses syntax newer than Python 3.8, or none when it has
// nothing this lowering reads or it cannot be lowered.
inline std::optional<Lowering> lower(const std::u32string& source) {
    return detail::Lowerer(source).run();
}

// --- on Python text ----------------------------------------------------------------

inline std::u32string to_u32(py::handle text) {
    Py_UCS4* data = PyUnicode_AsUCS4Copy(text.ptr());
    if (!data) throw py::error_already_set();
    std::u32string out(reinterpret_cast<char32_t*>(data), static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr())));
    PyMem_Free(data);
    return out;
}

inline py::str to_str(const std::u32string& text) {
    PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// The names of a set of constructs, in their order: "match, with brackets".
inline py::str construct_names(unsigned constructs) {
    std::string names;
    for (size_t k = 0; k < std::size(kConstructNames); ++k) {
        if (!(constructs & (1u << k))) continue;
        if (!names.empty()) names += ", ";
        names += kConstructNames[k];
    }
    return py::str(names);
}

// The lowering of a Python text (str), or none.
inline std::optional<Lowering> lower_text(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return std::nullopt;
    if (PyUnicode_READY(text.ptr()) < 0) throw py::error_already_set();
    return lower(to_u32(text));
}

// The source text of module bytes as the interpreter decodes them, or a null object
// when they do not decode.
inline py::object decoded_source(py::handle data) {
    try {
        py::object readline = py::module_::import("io").attr("BytesIO")(data).attr("readline");
        py::object encoding = py::module_::import("tokenize").attr("detect_encoding")(readline)[py::int_(0)];
        return data.attr("decode")(encoding);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::object();
    }
}

// `compile(source, filename, mode, flags, dont_inherit=True)` of a module's source
// (text or bytes); where the parser refuses it, of the source with its newer syntax
// lowered.  When that fails too, the parser's error on the source itself is raised.
inline py::object compile_module(py::handle source, py::handle filename, long flags, const char* mode = "exec") {
    py::object compile = py::module_::import("builtins").attr("compile");
    try {
        return compile(source, filename, mode, flags, py::arg("dont_inherit") = true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError)) throw;
        py::object text = PyBytes_Check(source.ptr()) ? decoded_source(source)
                                                      : py::reinterpret_borrow<py::object>(source);
        std::optional<Lowering> lowering = text ? lower_text(text) : std::nullopt;
        if (!lowering) throw;
        try {
            return compile(to_str(lowering->text), filename, mode, flags, py::arg("dont_inherit") = true);
        } catch (py::error_already_set& again) {
            if (!again.matches(PyExc_SyntaxError)) throw;
        }
        throw e;
    }
}

}  // namespace korvane::newer_syntax
