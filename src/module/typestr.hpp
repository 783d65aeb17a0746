#pragma once
// The element types asarray reads from foreign arrays, and the parser of the
// array interface's type strings ("<f8", "|b1", ">c16", ...). Pure C++, kept
// free of Python so that it can be tested on its own.

#include <cstddef>
#include <optional>
#include <string>

namespace veldra::detail {

struct element_type {
    char kind;         // 'b' bool, 'i' signed, 'u' unsigned, 'f' IEEE float, 'c' complex (real part first)
    std::size_t size;  // bytes of one element; both parts together for 'c'
    bool swap;         // stored in the reverse of the host's (little-endian) byte order
};

// A byte-order character, a kind character and one or two decimal digits; an
// empty result for every type string that is not read.
inline std::optional<element_type> parse_typestr(std::string const& text) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() != 3 && text.size() != 4) return std::nullopt;
    for (std::size_t i = 2; i < text.size(); ++i)
        if (!is_digit(text[i])) return std::nullopt;
    char const order = text[0];
    char const kind = text[1];
    std::size_t const size = text.size() == 3 ? std::size_t(text[2] - '0')
                                              : std::size_t(text[2] - '0') * 10 + std::size_t(text[3] - '0');
    bool const ordered = order == '<' || order == '=' || order == '>';
    bool const big_endian = order == '>';

    bool accepted = false;
    switch (kind) {
        case 'b': accepted = size == 1 && (ordered || order == '|'); break;
        case 'i':
        case 'u':
            accepted = (size == 1 || size == 2 || size == 4 || size == 8) && (ordered || (order == '|' && size == 1));
            break;
        case 'f': accepted = (size == 4 || size == 8) && ordered; break;
        case 'c': accepted = (size == 8 || size == 16) && ordered; break;
        default: break;
    }
    if (!accepted) return std::nullopt;
    // A single byte has no order to reverse.
    return element_type{kind, size, big_endian && size > 1};
}

}  // namespace veldra::detail
