// A scanner, not a parser: enough structure to indent, and enough checking
// (balanced, matching names, one root, no stray text) to refuse the rest.
#include "pretty.h"

#include <vector>

namespace tavikctl {
namespace {

enum class Kind { kOpen, kClose, kEmpty, kText, kOther };

struct Token {
    Kind kind;
    std::string_view text;  // the whole token as written
    std::string_view name;  // element name for kOpen, kClose
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool all_blank(std::string_view text) {
    for (const char c : text)
        if (!is_blank(c)) return false;
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool starts(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

std::string_view name_at(std::string_view tag, std::size_t from) {
    std::size_t end = from;
    while (end < tag.size() && !is_blank(tag[end]) && tag[end] != '>' && tag[end] != '/') ++end;
    return tag.substr(from, end - from);
}

// The end (one past) of the construct at `at` that closes with `terminator`.
std::size_t end_of(std::string_view xml, std::size_t at, std::string_view terminator) {
    const std::size_t found = xml.find(terminator, at);
    return found == std::string_view::npos ? 0 : found + terminator.size();
}

// The end of a start tag, quoted values skipped; 0 when it never ends.
std::size_t end_of_tag(std::string_view xml, std::size_t at) {
    char quote = '\0';
    for (std::size_t i = at + 1; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote != '\0') {
            if (c == quote) quote = '\0';
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '<') {
            return 0;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return 0;
}

bool scan(std::string_view xml, std::vector<Token> &tokens) {
    std::vector<std::string_view> open;
    int roots = 0;
    std::size_t i = 0;
    while (i < xml.size()) {
        std::size_t end = 0;
        Token token{Kind::kOther, {}, {}};
        if (xml[i] != '<') {
            end = xml.find('<', i);
            if (end == std::string_view::npos) end = xml.size();
            token.kind = Kind::kText;
        } else if (starts(xml, i, "<!--")) {
            end = end_of(xml, i + 4, "-->");
        } else if (starts(xml, i, "<![CDATA[")) {
            end = end_of(xml, i + 9, "]]>");
            token.kind = Kind::kText;
        } else if (starts(xml, i, "<?")) {
            end = end_of(xml, i + 2, "?>");
        } else if (starts(xml, i, "<!")) {
            return false;  // a document type declaration: left as it is
        } else if (starts(xml, i, "</")) {
            end = end_of_tag(xml, i);
            token.kind = Kind::kClose;
        } else {
            end = end_of_tag(xml, i);
            token.kind = (end >= 2 && xml[end - 2] == '/') ? Kind::kEmpty : Kind::kOpen;
        }
        if (end == 0) return false;
        token.text = xml.substr(i, end - i);

        switch (token.kind) {
            case Kind::kOpen:
            case Kind::kEmpty:
                token.name = name_at(token.text, 1);
                if (token.name.empty()) return false;
                if (open.empty()) ++roots;
                if (token.kind == Kind::kOpen) open.push_back(token.name);
                break;
            case Kind::kClose:
                token.name = name_at(token.text, 2);
                if (open.empty() || open.back() != token.name ||
                    !all_blank(token.text.substr(2 + token.name.size(),
                                                 token.text.size() - 3 - token.name.size())))
                    return false;
                open.pop_back();
                break;
            case Kind::kText:
                if (open.empty() && !all_blank(token.text)) return false;
                break;
            case Kind::kOther:
                break;
        }
        tokens.push_back(token);
        i = end;
    }
    return open.empty() && roots == 1;
}

void line(std::string &out, int depth, std::string_view text) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out.append(text);
    out.push_back('\n');
}

}  // namespace

bool indent_xml(std::string_view xml, std::string &out) {
    std::vector<Token> tokens;
    if (!scan(xml, tokens)) return false;
    std::string text;
    int depth = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token &token = tokens[k];
        switch (token.kind) {
            case Kind::kOpen: {
                // An element whose content is text alone (or nothing) keeps one line.
                std::size_t next = k + 1;
                while (next < tokens.size() && tokens[next].kind == Kind::kText) ++next;
                if (next < tokens.size() && tokens[next].kind == Kind::kClose) {
                    std::string whole(token.text);
                    for (std::size_t t = k + 1; t <= next; ++t) whole.append(tokens[t].text);
                    line(text, depth, whole);
                    k = next;
                } else {
                    line(text, depth++, token.text);
                }
                break;
            }
            case Kind::kClose:
                line(text, --depth, token.text);
                break;
            case Kind::kText:
                if (!all_blank(token.text)) line(text, depth, trim(token.text));
                break;
            case Kind::kEmpty:
            case Kind::kOther:
                line(text, depth, token.text);
                break;
        }
    }
    out = std::move(text);
    return true;
}

}  // namespace tavikctl
