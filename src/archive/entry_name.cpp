#include "archive/entry_name.h"

#include "base/files.h"

namespace zandrel::archive {

namespace {

// The checks that need the whole name: what it starts with and the characters in it. "\" is
// read as a separator from here on.
const char* wholeNameProblem(std::string& n) {
    if (n.empty()) return "the name is empty";
    // "./" elements are dropped later; a name many times the limit is refused at once.
    if (n.size() > 4 * kMaxPathBytes) return "the name is too long";
    for (char& c : n) {
        if (c == '\\') c = '/';
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "the name holds a control character";
    }
    if (n.size() >= 2 && n[0] == '/' && n[1] == '/') return "the name is a network path";
    if (n[0] == '/') return "the name is an absolute path";
    if (n.find(':') != std::string::npos) {
        const bool drive = n.size() >= 2 && n[1] == ':' &&
                           ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'));
        return drive ? "the name starts with a drive letter" : "the name holds a \":\"";
    }
    return nullptr;
}

// Adds one element to the path being built; the reason when it may not be there.
const char* addElement(std::string_view element, std::string& path, std::size_t& depth) {
    if (element == "..") return "the name holds a \"..\" element";
    if (element.size() > kMaxElementBytes) return "a name in it is too long";
    if (element.empty() || element == ".") return nullptr;
    // Ours in any letter case and at any depth: an entry never writes into a folder of ours
    // nor takes the name of one.
    if (files::isOurs(element)) return "the name is one Zandrel keeps for itself";
    if (!path.empty()) {
        if (++depth > kMaxDepth) return "it lies too many folders deep";
        path += '/';
    }
    path += element;
    if (path.size() > kMaxPathBytes) return "the name is too long";
    return nullptr;
}

}  // namespace

std::optional<std::string> safeEntryPath(std::string_view name, std::string* why) {
    auto refuse = [why](const char* reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    std::string n(name);
    if (const char* problem = wholeNameProblem(n)) return refuse(problem);
    std::string path;
    std::size_t depth = 0;
    for (const std::string_view element : files::elementsOf(n))
        if (const char* problem = addElement(element, path, depth)) return refuse(problem);
    if (path.empty()) return refuse("the name names no file");
    return path;
}

}  // namespace zandrel::archive
