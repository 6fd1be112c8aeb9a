#pragma once
// Beast's HTTP/1.1 request parser, recording the head into a HeadFields rather than
// into a field container that allocates per field: the worker's store while the head
// is used at once, the connection's own when the request must outlive a suspension.
// The body goes into a string, as with Beast's string body.
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/verb.hpp>

#include "service/http/head_fields.h"
#include "service/http/request.h"

namespace orvik {

class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    // The start line clears `head` when it arrives, not before: until then the store
    // may serve another connection's request.
    explicit RequestParser(HeadFields& head) : head_(&head) {}

    const HeadFields& head() const { return *head_; }
    // Copies the head into `own` and records there from now on.
    void keep_head_in(HeadFields& own) {
        own = *head_;
        head_ = &own;
    }
    boost::beast::http::verb method() const { return method_; }
    unsigned version() const { return version_; }
    std::string& body() { return body_; }

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target, int version,
                         error_code&) override {
        method_ = method;
        version_ = static_cast<unsigned>(version);
        head_->clear();
        head_->set_start(method_str, target);
    }
    void on_response_impl(int, string_view, int, error_code&) override {}
    // Trailer fields come after routing has taken views of the head, and no route reads
    // them: recorded, they could move the head's text under those views.
    void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
        if (!is_header_done()) head_->add(name, value);
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        // The layer reads a body only once its declared length is known to fit.
        if (length && *length <= kBodyLimit) body_.reserve(static_cast<std::size_t>(*length));
    }
    std::size_t on_body_impl(string_view body, error_code&) override {
        body_.append(body.data(), body.size());
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
        body_.append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    HeadFields* head_;
    boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
    unsigned version_ = 11;
    std::string body_;
};

}  // namespace orvik
