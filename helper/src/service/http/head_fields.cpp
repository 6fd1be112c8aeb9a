#include "service/http/head_fields.h"

#include "support/ascii_case.h"

namespace orvik {

void HeadFields::clear() {
    text_.clear();
    fields_.clear();
    method_ = target_ = {};
}

HeadFields::Place HeadFields::append(std::string_view part) {
    // The parser's header limit (64 KiB) keeps every offset far below 2^32.
    const Place place{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(part.size())};
    text_.append(part);
    return place;
}

void HeadFields::set_start(std::string_view method, std::string_view target) {
    method_ = append(method);
    target_ = append(target);
}

void HeadFields::add(std::string_view name, std::string_view value) {
    const Place n = append(name);
    fields_.push_back({n, append(value)});
}

std::optional<std::string_view> HeadFields::find(std::string_view name) const {
    for (const Field& field : fields_)
        if (ascii_iequals(at(field.name), name)) return at(field.value);
    return std::nullopt;
}

}  // namespace orvik
