#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace serve {

// A request whose form cannot be read: cut short or malformed.
class FormError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormPart {
    std::string name;
    std::string filename;     // empty for a text field
    bool isFile = false;      // the part said filename=, even an empty one
    std::string_view content; // into the body given to parseMultipart
};

// The parts of a multipart/form-data body, in order. contentType is the request's Content-Type
// (its boundary is taken from it). Throws FormError.
std::vector<FormPart> parseMultipart(std::string_view contentType, std::string_view body);

// The fields of a query string ("a=1&b=x%20y"), percent-decoded, '+' as space, in order.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

// Text from a URL as the client meant it ("%0A" is a line feed; '+' a space in a query).
std::string percentDecoded(std::string_view s, bool plusIsSpace);

// ASCII letters in lower case, as header names and media types compare.
std::string lower(std::string_view s);

// Whether the Content-Type names multipart/form-data.
bool isMultipartForm(std::string_view contentType);

} // namespace serve
