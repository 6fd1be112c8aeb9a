#pragma once
// A request head as the HTTP/1.1 parser records it: method, target and fields in one
// text, with the fields' places. Clearing keeps the capacity, so that a store reused
// for every request allocates only while it grows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

class HeadFields {
public:
    void clear();
    void set_start(std::string_view method, std::string_view target);
    void add(std::string_view name, std::string_view value);

    // What the head takes in memory, roughly: its text and the fields' places.
    std::size_t bytes() const { return text_.size() + fields_.size() * sizeof(Field); }
    std::string_view method() const { return at(method_); }
    std::string_view target() const { return at(target_); }
    // The first field of that name (ASCII case-insensitive), if any.
    std::optional<std::string_view> find(std::string_view name) const;

private:
    struct Place {
        std::uint32_t offset = 0, size = 0;
    };
    struct Field {
        Place name, value;
    };
    Place append(std::string_view part);
    std::string_view at(Place place) const { return std::string_view(text_).substr(place.offset, place.size); }

    std::string text_;
    std::vector<Field> fields_;
    Place method_, target_;
};

}  // namespace orvik
