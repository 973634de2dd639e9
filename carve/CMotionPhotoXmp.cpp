/*
 * Reads what a Motion Photo XMP packet says about the files behind its image. After the identifier
 * check, a substring screen refuses packets that say nothing relevant or that carry a DOCTYPE or
 * ENTITY. The rest is parsed from memory by libxml2, and every element is visited in document
 * order without recursion. Container Item elements become items, and a camera-namespace
 * MicroVideoOffset, given as element text or as an attribute, sets microVideoOffset. Any malformed
 * or oversized number, or too many items, fails the whole read.
 */
#include "carve/CMotionPhotoXmp.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

// sizeof includes the terminating NUL, so the payload comparison also checks the zero byte after
// the URI.
constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/"; // with its NUL
constexpr char kContainerNs[] = "http://ns.google.com/photos/1.0/container/";
constexpr char kItemNs[] = "http://ns.google.com/photos/1.0/container/item/";
constexpr char kCameraNs[] = "http://ns.google.com/photos/1.0/camera/";

// Matching goes by namespace URI, not prefix. A name without a namespace (ns null) never matches.
bool named(const xmlNs* ns, const xmlChar* name, const char* uri, const char* local) {
    return ns && ns->href && std::strcmp(reinterpret_cast<const char*>(ns->href), uri) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(name), local) == 0;
}

// Spaces, newlines and tabs are trimmed at both ends, and the rest must be entirely decimal
// digits. For example, " 42\n" gives 42, while "42px", "" and any value above kMaxValue fail. On
// failure, value is left unchanged.
bool number(std::string_view text, uint64_t& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.remove_suffix(1);
    uint64_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        v > CMotionPhotoXmp::kMaxValue)
        return false;
    value = v;
    return true;
}

struct tagXmlText {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
// The string from xmlNodeGetContent is freed by the unique_ptr. A null result gives an empty
// string.
std::string textOf(xmlNode* node) {
    std::unique_ptr<xmlChar, tagXmlText> text(xmlNodeGetContent(node));
    return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}
// An attribute with no child text gives an empty string, which number then refuses.
std::string valueOf(xmlAttr* attribute) {
    return attribute->children ? textOf(attribute->children) : std::string();
}

// One property of a Container item, an attribute or a child element.
bool takeItemProperty(const xmlNs* ns, const xmlChar* name, const std::string& value,
                      CMotionPhotoXmp::tagItem& item) {
    // Unknown properties are ignored and succeed. Mime is taken as written, with no trimming.
    if (named(ns, name, kItemNs, "Mime"))
        item.mime = value;
    else if (named(ns, name, kItemNs, "Length"))
        return number(value, item.length);
    else if (named(ns, name, kItemNs, "Padding"))
        return number(value, item.padding);
    return true;
}

// Attributes are read before child elements, so a child element's value overwrites an attribute of
// the same name.
bool readItem(xmlNode* node, CMotionPhotoXmp::tagItem& item) {
    for (xmlAttr* a = node->properties; a; a = a->next)
        if (!takeItemProperty(a->ns, a->name, valueOf(a), item))
            return false;
    for (xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE &&
            !takeItemProperty(child->ns, child->name, textOf(child), item))
            return false;
    return true;
}

struct tagXmlDoc {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

} // namespace

bool CMotionPhotoXmp::read(CByteView payload) {
    // Results are cleared first, so a false return never leaves values from an earlier packet.
    items.clear();
    microVideoOffset = 0;
    if (!payload.has(0, sizeof kXmpIdentifier) ||
        !payload.equals(0, kXmpIdentifier, sizeof kXmpIdentifier))
        return false;
    const CByteView packet = payload.from(sizeof kXmpIdentifier);
    const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
    // Only packets that name a container or a video are parsed; none may
    // declare a document type (entities).
    if ((text.find("Container") == text.npos && text.find("MicroVideo") == text.npos) ||
        text.find("<!DOCTYPE") != text.npos || text.find("<!ENTITY") != text.npos)
        return false;
    static std::once_flag initialised;
    // call_once runs xmlInitParser a single time, even when several threads read packets.
    std::call_once(initialised, [] { xmlInitParser(); });
    // NONET keeps libxml2 off the network. NOERROR and NOWARNING keep its diagnostics from being
    // printed.
    std::unique_ptr<xmlDoc, tagXmlDoc> doc(
        xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return false;
    // Every element, in document order, without recursion.
    xmlNode* node = xmlDocGetRootElement(doc.get());
    // Traversal descends to the first child when there is one. Otherwise it climbs to the nearest
    // ancestor that has a next sibling, and stops when the parent is no longer an element (the
    // document node).
    while (node) {
        if (node->type == XML_ELEMENT_NODE) {
            if (named(node->ns, node->name, kContainerNs, "Item")) {
                tagItem item;
                // A directory with more than kMaxItems items is refused as a whole, not truncated.
                if (items.size() >= kMaxItems || !readItem(node, item))
                    return false;
                items.push_back(item);
            } else if (named(node->ns, node->name, kCameraNs, "MicroVideoOffset") &&
                       !number(textOf(node), microVideoOffset)) {
                return false;
            }
            // MicroVideoOffset is accepted as an attribute on any element, and a later occurrence
            // overwrites an earlier one.
            for (xmlAttr* a = node->properties; a; a = a->next)
                if (named(a->ns, a->name, kCameraNs, "MicroVideoOffset") &&
                    !number(valueOf(a), microVideoOffset))
                    return false;
        }
        if (node->children) {
            node = node->children;
            continue;
        }
        while (node && !node->next)
            node = node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
        if (node)
            node = node->next;
    }
    // A packet that parses but names neither gives false. A MicroVideoOffset of 0 counts as none.
    return !items.empty() || microVideoOffset != 0;
}
