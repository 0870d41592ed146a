// Two steps: expat finds where each node begins and ends in the text (and
// whether an element holds text); the nodes are then printed from the
// original bytes, so entities, quotes and CDATA stay as they were written.
#include "host/pretty.h"

#include <expat.h>

#include <vector>

namespace tavikctl {
namespace {

struct Node {
    std::size_t begin;      // where the node starts
    std::size_t tag_end;    // end of the start tag (elements)
    std::size_t close = 0;  // where the end tag starts (elements)
    std::size_t end = 0;    // one past the node
    int depth;
    bool element;
    bool as_written = false;  // text inside, or too deep to indent
};

struct Scan {
    XML_Parser parser;
    std::vector<Node> nodes;
    std::vector<std::size_t> open;  // indices of the open elements, kMostIndentedDepth at most
    int depth = 0;                  // nesting, also past the indented depth
    bool refused = false;
};

std::size_t here(const Scan &s) {
    return static_cast<std::size_t>(XML_GetCurrentByteIndex(s.parser));
}

std::size_t here_end(const Scan &s) {
    return here(s) + static_cast<std::size_t>(XML_GetCurrentByteCount(s.parser));
}

void on_start(void *data, const XML_Char *, const XML_Char **) {
    Scan &s = *static_cast<Scan *>(data);
    if (s.depth++ >= kMostIndentedDepth) {
        s.nodes[s.open.back()].as_written = true;
        return;
    }
    s.open.push_back(s.nodes.size());
    s.nodes.push_back({here(s), here_end(s), 0, 0, s.depth - 1, true});
}

void on_end(void *data, const XML_Char *) {
    Scan &s = *static_cast<Scan *>(data);
    if (s.depth-- > kMostIndentedDepth) return;
    Node &n = s.nodes[s.open.back()];
    s.open.pop_back();
    // An empty-element tag ends with no bytes of its own.
    const std::size_t count = static_cast<std::size_t>(XML_GetCurrentByteCount(s.parser));
    n.close = count == 0 ? n.tag_end : here(s);
    n.end = count == 0 ? n.tag_end : here_end(s);
}

void on_text(void *data, const XML_Char *, int) {
    Scan &s = *static_cast<Scan *>(data);
    if (!s.open.empty()) s.nodes[s.open.back()].as_written = true;
}

void on_cdata(void *data) {
    on_text(data, nullptr, 0);
}

// A comment or processing instruction: a node of its own.
void on_other(Scan &s) {
    if (s.depth > kMostIndentedDepth || s.open.empty()) {
        s.refused = s.open.empty();  // outside the root: left as it is
        return;
    }
    s.nodes.push_back({here(s), here_end(s), 0, here_end(s), s.depth, false});
}

void on_comment(void *data, const XML_Char *) {
    on_other(*static_cast<Scan *>(data));
}

void on_instruction(void *data, const XML_Char *, const XML_Char *) {
    on_other(*static_cast<Scan *>(data));
}

void on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
    Scan &s = *static_cast<Scan *>(data);
    s.refused = true;
    XML_StopParser(s.parser, XML_FALSE);
}

void put_line(std::string &out, int depth, std::string_view text) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out.append(text);
    out.push_back('\n');
}

// Prints node i and what lies inside it; returns the index after them.
std::size_t print(const std::vector<Node> &nodes, std::size_t i, std::string_view xml,
                  std::string &out) {
    const Node &n = nodes[i];
    std::size_t next = i + 1;
    const bool has_children = next < nodes.size() && nodes[next].begin < n.end;
    if (!n.element || n.as_written || !has_children) {
        while (next < nodes.size() && nodes[next].begin < n.end) ++next;
        put_line(out, n.depth, xml.substr(n.begin, n.end - n.begin));
        return next;
    }
    put_line(out, n.depth, xml.substr(n.begin, n.tag_end - n.begin));
    while (next < nodes.size() && nodes[next].begin < n.end) next = print(nodes, next, xml, out);
    put_line(out, n.depth, xml.substr(n.close, n.end - n.close));
    return next;
}

}  // namespace

bool indent_xml(std::string_view xml, std::string &out) {
    Scan s;
    s.parser = XML_ParserCreate(nullptr);
    if (s.parser == nullptr) return false;
    XML_SetUserData(s.parser, &s);
    XML_SetElementHandler(s.parser, on_start, on_end);
    XML_SetCharacterDataHandler(s.parser, on_text);
    XML_SetStartCdataSectionHandler(s.parser, on_cdata);
    XML_SetCommentHandler(s.parser, on_comment);
    XML_SetProcessingInstructionHandler(s.parser, on_instruction);
    XML_SetStartDoctypeDeclHandler(s.parser, on_doctype);
    const bool parsed =
        XML_Parse(s.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(s.parser);
    // The root must span the whole text: nothing before it, nothing after.
    if (!parsed || s.refused || s.nodes.empty() || s.nodes[0].begin != 0 ||
        s.nodes[0].end != xml.size())
        return false;
    std::string text;
    print(s.nodes, 0, xml, text);
    out = std::move(text);
    return true;
}

}  // namespace tavikctl
