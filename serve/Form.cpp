/*
 * Takes request text apart: multipart form bodies into parts, query strings into name and value
 * pairs. parseMultipart reads the boundary from the content type through parameters, then moves
 * from delimiter to delimiter, using the same parameters helper on each part's disposition line.
 * It either reaches the closing delimiter or throws FormError, so a caller never receives part of
 * a form. Query parsing is lenient by contrast and keeps broken escapes as they are.
 */
#include "Form.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace serve {
namespace {

// A part's own header lines are short; a longer block is not a form.
constexpr std::size_t kMaxPartHead = 16 * 1024;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

struct Parameter {
    std::string name; // lower case
    std::string value;
};

// "type; a=1; b=\"x;y\"": the parameters after the first ';', quoted values unquoted.
std::vector<Parameter> parameters(std::string_view header) {
    // For "form-data; name=\"a;b\"; filename=x" this yields name = a;b and filename = x. The text
    // before the first ';' is left to the caller.
    std::vector<Parameter> out;
    std::size_t i = header.find(';');
    while (i != std::string_view::npos && i < header.size()) {
        ++i;
        const std::size_t eq = header.find('=', i);
        const std::size_t semi = header.find(';', i);
        // The next ';' comes before any '=', so this piece has no value; it is skipped and the
        // scan resumes at that ';'.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi;
            continue;
        }
        Parameter p{lower(trimmed(header.substr(i, eq - i))), {}};
        std::size_t j = eq + 1;
        while (j < header.size() && (header[j] == ' ' || header[j] == '\t'))
            ++j;
        if (j < header.size() && header[j] == '"') {
            for (++j; j < header.size() && header[j] != '"'; ++j) {
                // A backslash stands for the character after it, so an escaped quote does not end
                // the value.
                if (header[j] == '\\' && j + 1 < header.size()) ++j;
                p.value += header[j];
            }
            // The search starts at the closing quote, so a ';' inside the quotes does not split
            // the value. An unclosed quote runs to the end of the header and finishes the loop.
            i = header.find(';', j);
        } else {
            const std::size_t end = header.find(';', j);
            p.value = std::string(trimmed(header.substr(
                j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end;
        }
        out.push_back(std::move(p));
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // A negative result marks a character that is no hex digit, which percentDecoded tests before
    // combining two digits.
    return -1;
}

[[noreturn]] void malformed() {
    throw FormError("the request could not be read (cut short or malformed)");
}

} // namespace

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decodes in one pass and does not look again at what it produced: "%2520" becomes "%20", not a
// space. A '+' turns into a space only when plusIsSpace is set.
std::string percentDecoded(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+' && plusIsSpace) {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 &&
                   hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i]; // an escape that is not one stays as it is
        }
    }
    return out;
}

bool isMultipartForm(std::string_view contentType) {
    const std::size_t semi = contentType.find(';');
    return lower(trimmed(contentType.substr(0, semi))) == "multipart/form-data";
}

std::vector<FormPart> parseMultipart(std::string_view contentType, std::string_view body) {
    std::string boundary;
    // If boundary is given more than once, the last one counts.
    for (const Parameter& p : parameters(contentType)) {
        if (p.name == "boundary") boundary = p.value;
    }
    if (boundary.empty() || boundary.size() > 200) malformed();
    // The line end belongs to the delimiter, so it does not become part of the content before it.
    const std::string delimiter = "\r\n--" + boundary;
    // The searcher keeps iterators into delimiter, which must therefore stay alive and unchanged
    // as long as find is used.
    const std::boyer_moore_horspool_searcher find(delimiter.begin(), delimiter.end());

    // The first delimiter may open the body, without the line end before it.
    std::size_t at;
    // Compares without the leading line end, two characters shorter. A body shorter than that
    // simply fails to match.
    if (body.substr(0, delimiter.size() - 2) == std::string_view(delimiter).substr(2)) {
        at = delimiter.size() - 2;
    } else {
        // Text before the first delimiter is skipped.
        const auto first = std::search(body.begin(), body.end(), find);
        if (first == body.end()) malformed();
        at = static_cast<std::size_t>(first - body.begin()) + delimiter.size();
    }
    std::vector<FormPart> parts;
    for (;;) {
        if (body.substr(at, 2) == "--") return parts; // the closing delimiter
        // Anything up to the line end after a delimiter is padding.
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string_view::npos) malformed();
        // The part's header lines, each with its line end, up to the empty line.
        const std::size_t headEnd = body.find("\r\n\r\n", lineEnd);
        if (headEnd == std::string_view::npos || headEnd - lineEnd > kMaxPartHead) malformed();
        FormPart part;
        bool formData = false;
        // The length reaches two past headEnd, so the last header line keeps its line end like the
        // others.
        std::string_view head = body.substr(lineEnd + 2, headEnd - lineEnd);
        while (!head.empty()) {
            const std::size_t end = head.find("\r\n");
            const std::string_view line = head.substr(0, end);
            head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
            const std::size_t colon = line.find(':');
            // Lines without a colon and headers other than the disposition are ignored rather than
            // refused.
            if (colon == std::string_view::npos) continue;
            if (lower(trimmed(line.substr(0, colon))) != "content-disposition") continue;
            const std::string_view value = trimmed(line.substr(colon + 1));
            formData = lower(trimmed(value.substr(0, value.find(';')))) == "form-data";
            for (const Parameter& p : parameters(value)) {
                if (p.name == "name") part.name = p.value;
                if (p.name == "filename") {
                    part.filename = p.value;
                    // The presence of filename marks a file, even when its value is empty.
                    part.isFile = true;
                }
            }
        }
        if (!formData) malformed();
        const std::size_t contentStart = headEnd + 4;
        // Content ends only where the full delimiter occurs, so it may hold line ends and blank
        // lines. Without a further delimiter the body was cut short.
        const auto next =
            std::search(body.begin() + static_cast<std::ptrdiff_t>(contentStart), body.end(), find);
        if (next == body.end()) malformed();
        const auto contentEnd = static_cast<std::size_t>(next - body.begin());
        part.content = body.substr(contentStart, contentEnd - contentStart);
        parts.push_back(std::move(part));
        // Leaves at just past the delimiter, where the next round looks for the closing "--" or
        // the line end.
        at = contentEnd + delimiter.size();
    }
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        // Splitting comes before decoding, so an escaped '&' or '=' stays inside its name or
        // value. "a=1&&b" gives a with "1" and b with an empty value; repeated names are all kept,
        // in order.
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        out.emplace_back(percentDecoded(item.substr(0, eq), true),
                         eq == std::string_view::npos ? std::string()
                                                      : percentDecoded(item.substr(eq + 1), true));
    }
    return out;
}

} // namespace serve
