#include "ctl_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace orvik::ctl {
namespace {

Options with_key(const std::string& hex) {
    Options o;
    o.key_hex = hex;
    return o;
}

// The worked example of docs/protocol.md, read from the document itself.
std::map<std::string, std::string> documented_example() {
    std::ifstream in(PROTOCOL_DOC);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(": ");
        if (!line.starts_with("    ") || colon == std::string::npos) continue;
        values.emplace(line.substr(4, colon - 4), line.substr(colon + 2));
    }
    return values;
}

TEST(Signing, TheDocumentedExampleHolds) {
    auto doc = documented_example();
    ASSERT_EQ(doc.count("key (hex)"), 1u) << "docs/protocol.md lost its worked example";
    auto key = resolve_key(with_key(doc["key (hex)"]), std::nullopt);
    ASSERT_TRUE(key);
    const std::uint64_t ts = std::stoull(doc["timestamp"]);

    auto start = build_request({"start", "C:\\orvik\\core.exe", "run"}, *key, ts);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->body, doc["body"]);
    EXPECT_EQ(doc["message"], doc["timestamp"] + ":" + doc["body"]);
    EXPECT_EQ(start->timestamp, doc["timestamp"]);
    EXPECT_EQ(start->signature, doc["signature"]);
    EXPECT_EQ(doc["Content-Length"], std::to_string(start->body.size()));

    auto stop = build_request({"stop"}, *key, ts);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, "");
    EXPECT_EQ(stop->signature, doc["stop signature"]);
    // Independent of the document: the value the service's own tests use.
    EXPECT_EQ(sign_request(*key, 1700000000, ""), "8b820354bfbad81caf80b81c74f9eb8024c4d70e314f4ee21cb3154e16313908");
}

TEST(Commands, RequestsForEachCommand) {
    const std::string key = "k";
    struct Case {
        std::vector<std::string> words;
        const char* method;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {{"ping"}, "GET", "/ping", ""},
        {{"stop"}, "POST", "/stop", ""},
        {{"logs"}, "GET", "/logs", ""},
        {{"start", "a\"b\\c", "x\ny", "--home", "D:\\home"},
         "POST", "/start", "{\"path\":\"a\\\"b\\\\c\",\"arg\":\"x\\ny\",\"home_dir\":\"D:\\\\home\"}"},
        {{"priority", "core.exe", "on"}, "POST", "/set_priority", "{\"process_name\":\"core.exe\",\"enable\":true}"},
        {{"priority", "core.exe", "off"}, "POST", "/set_priority", "{\"process_name\":\"core.exe\",\"enable\":false}"},
    };
    for (const Case& c : cases) {
        auto r = build_request(c.words, key, 1);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->method, c.method);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->signature.has_value(), c.words[0] != "ping");
    }
    for (auto bad : {std::vector<std::string>{"priority", "x", "maybe"}, {"start", "only-path"}, {"launch"}}) {
        EXPECT_FALSE(build_request(bad, key, 1));
    }
    EXPECT_EQ(json_string(std::string("\x01", 1)), "\"\\u0001\"");
}

TEST(Commands, OptionsAndKeySources) {
    auto o = parse_options({"--key", "0a", "--host", "localhost", "--port", "1", "--http2", "logs"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->host, "localhost");
    EXPECT_EQ(o->port, "1");
    EXPECT_TRUE(o->http2);
    EXPECT_EQ(o->command, (std::vector<std::string>{"logs"}));
    EXPECT_EQ(resolve_key(*o, "ff"), std::string("\x0a"));
    EXPECT_EQ(resolve_key(Options{}, "ff"), std::string("\xff"));
    EXPECT_FALSE(resolve_key(Options{}, std::nullopt));
    EXPECT_FALSE(resolve_key(with_key("abc"), std::nullopt));
    EXPECT_FALSE(parse_options({"--key"}));
    EXPECT_FALSE(parse_options({"--bogus", "x", "ping"}));
    EXPECT_FALSE(parse_options({}));
}

TEST(Http1, ResponsesByLengthChunksOrEnd) {
    auto r = parse_http1_response("HTTP/1.1 401 Unauthorized\r\nContent-Length: 12\r\n\r\nUnauthorized");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, "Unauthorized");
    r = parse_http1_response("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "abcd");
    r = parse_http1_response("HTTP/1.1 200 OK\r\n\r\nto the end");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "to the end");
    EXPECT_FALSE(parse_http1_response("garbage"));
    EXPECT_FALSE(parse_http1_response("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"));
}

}  // namespace
}  // namespace orvik::ctl
