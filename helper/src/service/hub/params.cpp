/*
 * Turns the JSON body of a control request into typed parameters without building a JSON tree.
 * Each public function pairs a field table with a parser; read_record feeds that parser the whole
 * body in one call, and RecordHandler checks the events against the table and stores the values by
 * table index. In object form the key picks the field, in array form the position does. The first
 * fault sets the error code and stops the parser, and the caller gets an empty optional.
 */
#include "service/hub/params.h"

#include <array>
#include <cstdint>
#include <span>

// The one translation unit that compiles Boost.JSON.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include "support/utf8.h"

namespace orvik {
namespace {

namespace json = boost::json;

enum class FieldKind { string, string_or_null, boolean };

struct FieldSpec {
    std::string_view name;
    FieldKind kind;
    // Matters for the object form; the array form needs an element for each field, required or
    // not.
    bool required;
};

struct FieldValue {
    // Tells a field given as null from one that was left out, which is how a second "home_dir" is
    // caught even after a null.
    bool seen = false;
    std::optional<std::string> text;  // empty for null
    bool flag = false;
};

// The order is part of the format: array elements are matched by position, and read_start_params
// picks its values by these same indexes.
constexpr std::array<FieldSpec, 3> kStartFields{{
    {"path", FieldKind::string, true},
    {"arg", FieldKind::string, true},
    {"home_dir", FieldKind::string_or_null, false},
}};
constexpr std::array<FieldSpec, 2> kPriorityFields{{
    {"process_name", FieldKind::string, true},
    {"enable", FieldKind::boolean, true},
}};

// A value of target_ meaning that the current value belongs to no field and is dropped.
constexpr int kSkip = -1;

// Receives the parser's events and keeps only the record's own fields: depth 1 is the
// record's level; everything deeper belongs to a skipped member.
class RecordHandler {
public:
    // basic_parser requires these four limits of its handler; the largest size_t leaves sizes
    // unrestricted here, so the caller must bound the body.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    explicit RecordHandler(std::span<const FieldSpec> fields) : fields_(fields) {}

    // Cut to the table's length, as the priority record fills two of the three slots. The span
    // points into this handler and is valid no longer than it.
    std::span<FieldValue> values() { return std::span(values_).first(fields_.size()); }

    // True when a complete value has been read with every field it needs.
    bool complete() const {
        // Elements are counted as they start, and one that does not fit its field fails the parse,
        // so a full count means that each field was stored.
        if (form_ == Form::array) return next_index_ == fields_.size();
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].required && !values_[i].seen) return false;
        return form_ == Form::object;
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec) { return open(Form::object, ec); }
    bool on_object_end(std::size_t, json::error_code&) { return close(); }
    bool on_array_begin(json::error_code& ec) { return open(Form::array, ec); }
    bool on_array_end(std::size_t, json::error_code& ec) {
        // The record's own array still has depth 1 here, because close() lowers the depth
        // afterwards. ["p","a"] stops at index 2 of 3 and fails.
        if (depth_ == 1 && form_ == Form::array && next_index_ != fields_.size()) return fail(ec);
        return close();
    }

    // The parser may deliver a key in pieces, so they are gathered until on_key brings the last
    // one.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) buffer_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (depth_ != 1) return true;
        buffer_.append(s.data(), s.size());
        // Names of unknown members are checked too, although their values are not.
        if (!is_valid_utf8(buffer_)) return fail(ec);
        target_ = kSkip;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].name != buffer_) continue;
            // Repeating a known field is an error; repeating an unknown one passes, since nothing
            // records it.
            if (values_[i].seen) return fail(ec);
            target_ = static_cast<int>(i);
        }
        buffer_.clear();
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
        // A string in pieces must call begin_value once: in array form each call moves on to the
        // next field.
        if (depth_ == 1 && !string_started_) {
            string_started_ = true;
            if (!begin_value(ec)) return false;
        }
        if (depth_ == 1 && target_ != kSkip) buffer_.append(s.data(), s.size());
        // Depth 0 means that the whole body is a string, which is no record.
        return depth_ != 0 || fail(ec);
    }
    bool on_string(json::string_view s, std::size_t n, json::error_code& ec) {
        if (!on_string_part(s, n, ec)) return false;
        string_started_ = false;
        if (depth_ != 1 || target_ == kSkip) return true;
        const FieldKind kind = fields_[target_].kind;
        // Checked on the joined text, because a multi-byte character may be split between two
        // pieces.
        if (kind == FieldKind::boolean || !is_valid_utf8(buffer_)) return fail(ec);
        values_[target_].text = std::move(buffer_);
        // A moved-from string has an unspecified value, and the next key or string appends to this
        // buffer.
        buffer_.clear();
        return store();
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return scalar(ec); }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return scalar(ec); }
    bool on_double(double, json::string_view, json::error_code& ec) { return scalar(ec); }
    bool on_bool(bool b, json::error_code& ec) {
        if (!begin_value(ec)) return false;
        if (depth_ != 1 || target_ == kSkip) return true;
        if (fields_[target_].kind != FieldKind::boolean) return fail(ec);
        values_[target_].flag = b;
        return store();
    }
    bool on_null(json::error_code& ec) {
        if (!begin_value(ec)) return false;
        if (depth_ != 1 || target_ == kSkip) return true;
        if (fields_[target_].kind != FieldKind::string_or_null) return fail(ec);
        values_[target_].text.reset();
        return store();
    }
    bool on_comment_part(json::string_view, json::error_code& ec) { return fail(ec); }
    bool on_comment(json::string_view, json::error_code& ec) { return fail(ec); }

private:
    enum class Form { none, object, array };

    // The parser expects an error code whenever a handler returns false, so both are done
    // together.
    static bool fail(json::error_code& ec) {
        ec = json::make_error_code(json::error::syntax);
        return false;
    }

    // Called as each value starts. Top level: only a container; record level: array
    // elements take the next field in order, object members the field named by the key.
    bool begin_value(json::error_code& ec) {
        if (depth_ == 0) return fail(ec);
        if (depth_ != 1 || form_ != Form::array) return true;
        // A surplus element: the fourth of a start record arrives with next_index_ at 3.
        if (next_index_ >= fields_.size()) return fail(ec);
        target_ = static_cast<int>(next_index_++);
        return true;
    }

    bool open(Form form, json::error_code& ec) {
        if (depth_ == 0) {
            form_ = form;
        } else {
            // Must run before the depth grows, as it picks the field by the depth of the
            // container's parent.
            if (!begin_value(ec)) return false;
            if (depth_ == 1 && target_ != kSkip) return fail(ec);  // no field holds a container
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ == 1) target_ = kSkip;
        return true;
    }
    bool scalar(json::error_code& ec) {
        if (!begin_value(ec)) return false;
        if (depth_ == 1 && target_ != kSkip) return fail(ec);  // no field is a number
        return true;
    }
    bool store() {
        values_[target_].seen = true;
        target_ = kSkip;
        return true;
    }

    std::span<const FieldSpec> fields_;
    // Sized for the longest field table; a table with more than three fields needs this raised.
    std::array<FieldValue, 3> values_{};
    Form form_ = Form::none;
    std::size_t depth_ = 0;
    // Array form: the index of the field that the next element fills, equal to the number of
    // elements begun.
    std::size_t next_index_ = 0;
    int target_ = kSkip;
    bool string_started_ = false;
    std::string buffer_;
};

// Runs the parser over the whole body; nothing but whitespace may follow the value.
std::optional<std::span<FieldValue>> read_record(std::string_view body, json::basic_parser<RecordHandler>& parser) {
    json::error_code ec;
    // The false says that no more input follows, so a body cut short is an error rather than a
    // pause.
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    // On success the parser can stop before the end of the body, as in "{...} x", so the count is
    // compared as well.
    if (ec || used != body.size() || !parser.done() || !parser.handler().complete()) return std::nullopt;
    return parser.handler().values();
}

json::parse_options record_options() {
    json::parse_options opt;
    opt.max_depth = kJsonMaxDepth;
    opt.allow_comments = false;
    opt.allow_trailing_commas = false;
    // With the parser's own check on, a bad byte in a skipped member would reject the whole
    // record.
    opt.allow_invalid_utf8 = true;  // only the record's names and strings are checked
    return opt;
}

}  // namespace

std::optional<StartParams> read_start_params(std::string_view body) {
    // The parser stays in this function because the values returned by read_record live inside its
    // handler.
    json::basic_parser<RecordHandler> parser(record_options(), std::span<const FieldSpec>(kStartFields));
    auto values = read_record(body, parser);
    if (!values) return std::nullopt;
    auto& v = *values;
    // The first two texts can be dereferenced because complete() requires both fields and neither
    // accepts null. An absent "home_dir" leaves its text empty, the same result as null.
    return StartParams{std::move(*v[0].text), std::move(*v[1].text), std::move(v[2].text)};
}

std::optional<PriorityParams> read_priority_params(std::string_view body) {
    json::basic_parser<RecordHandler> parser(record_options(), std::span<const FieldSpec>(kPriorityFields));
    auto values = read_record(body, parser);
    if (!values) return std::nullopt;
    auto& v = *values;
    return PriorityParams{std::move(*v[0].text), v[1].flag};
}

}  // namespace orvik
