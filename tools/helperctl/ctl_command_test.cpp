#include "ctl_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace orvik::ctl {
namespace {

// The key as `--key-file -` reads it from standard input.
std::expected<std::string, std::string> key_from_input(const std::string& text,
                                                       const std::optional<std::string>& env_key = std::nullopt) {
    Options o;
    o.key_file = "-";
    std::istringstream input(text);
    return resolve_key(o, env_key, input);
}

std::expected<std::string, std::string> key_of(const Options& o, const std::optional<std::string>& env_key) {
    std::istringstream nothing;
    return resolve_key(o, env_key, nothing);
}

// Sets only the command words, unchecked; host, port and the rest keep their defaults.
Options command(std::vector<std::string> words) {
    Options o;
    o.command = std::move(words);
    return o;
}

// The worked example of docs/protocol.md, read from the document itself.
std::map<std::string, std::string> documented_example() {
    // If the document cannot be opened the map is simply empty, and the first assertion of the
    // signing test then fails.
    std::ifstream in(PROTOCOL_DOC);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(": ");
        // Takes only lines indented by four spaces that hold ": ", so "    a: b" gives "a" the
        // value "b". The split is at the first ": ", and any later one stays in the value.
        if (!line.starts_with("    ") || colon == std::string::npos) continue;
        // emplace keeps the first value when a name occurs twice in the document.
        values.emplace(line.substr(4, colon - 4), line.substr(colon + 2));
    }
    return values;
}

TEST(Signing, TheDocumentedExampleHolds) {
    auto doc = documented_example();
    ASSERT_EQ(doc.count("key (hex)"), 1u) << "docs/protocol.md lost its worked example";
    auto key = key_from_input(doc["key (hex)"]);
    ASSERT_TRUE(key);
    const std::uint64_t ts = std::stoull(doc["timestamp"]);

    auto start = build_request(command({"start", "C:\\orvik\\core.exe", "run"}), *key, ts);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->body, doc["body"]);
    EXPECT_EQ(doc["message"], doc["timestamp"] + ":" + doc["body"]);
    EXPECT_EQ(start->timestamp, doc["timestamp"]);
    EXPECT_EQ(start->signature, doc["signature"]);
    EXPECT_EQ(doc["Content-Length"], std::to_string(start->body.size()));

    auto stop = build_request(command({"stop"}), *key, ts);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, "");
    EXPECT_EQ(stop->signature, doc["stop signature"]);
    // Independent of the document: the value the service's own tests use.
    EXPECT_EQ(sign_request(*key, 1700000000, ""), "8b820354bfbad81caf80b81c74f9eb8024c4d70e314f4ee21cb3154e16313908");
}

TEST(Commands, RequestsForEachCommand) {
    // These are raw key bytes, not hex. The loop checks only whether a signature is there, so its
    // value does not matter.
    const std::string key = "k";
    struct Case {
        std::vector<std::string> args;
        const char* method;
        const char* path;
        const char* body;
    };
    // The two start cases put --home after and before the command, and the second needs "--" for
    // its operand --exit=3. The first also sends a quote, a backslash and a line feed through the
    // JSON escapes.
    const Case cases[] = {
        {{"ping"}, "GET", "/ping", ""},
        {{"stop"}, "POST", "/stop", ""},
        {{"logs"}, "GET", "/logs", ""},
        {{"start", "a\"b\\c", "x\ny", "--home", "D:\\home"},
         "POST",
         "/start",
         "{\"path\":\"a\\\"b\\\\c\",\"arg\":\"x\\ny\",\"home_dir\":\"D:\\\\home\"}"},
        {{"--home", "D:\\h", "start", "p", "--", "--exit=3"},
         "POST",
         "/start",
         "{\"path\":\"p\",\"arg\":\"--exit=3\",\"home_dir\":\"D:\\\\h\"}"},
        {{"priority", "core.exe", "on"}, "POST", "/set_priority", "{\"process_name\":\"core.exe\",\"enable\":true}"},
        {{"priority", "core.exe", "off"}, "POST", "/set_priority", "{\"process_name\":\"core.exe\",\"enable\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto o = parse_options(c.args);
        ASSERT_TRUE(o) << o.error();
        auto r = build_request(*o, key, 1);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->method, c.method);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->body, c.body);
        // ping must stay unsigned even though a key is passed in; the other commands here must
        // carry a signature.
        EXPECT_EQ(r->signature.has_value(), o->command[0] != "ping");
    }
    EXPECT_EQ(json_string(std::string("\x01", 1)), "\"\\u0001\"");
}

// Every usage error names what is wrong.
TEST(Commands, UsageErrorsNameWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"launch"}, "unknown command \"launch\""},
        {{"Start", "p", "a"}, "unknown command \"Start\""},
        {{"start"}, "start needs PATH and ARG"},
        {{"start", "core.exe"}, "start needs ARG"},
        {{"start", "a", "b", "c"}, "start takes only 2 operands; extra word \"c\""},
        {{"start", "a", "b", "c", "d e"}, "start takes only 2 operands; extra words \"c\" \"d e\""},
        {{"priority", "core.exe", "on", "now"}, "priority takes only 2 operands; extra word \"now\""},
        {{"logs", "", "x"}, "logs takes no operand; extra words \"\" \"x\""},
        {{"priority", "core.exe", "yes"}, "priority takes on or off, not \"yes\""},
        {{"priority", "core.exe"}, "priority needs on|off"},
        {{"stop", "now"}, "stop takes no operand; extra word \"now\""},
        {{"ping", "x"}, "ping takes no operand; extra word \"x\""},
        {{"ping", "--", "--x"}, "ping takes no operand; extra word \"--x\""},
        {{"--port", "abc", "ping"}, "--port must be a number from 1 to 65535, not \"abc\""},
        {{"--port", "70000", "ping"}, "--port must be a number from 1 to 65535, not \"70000\""},
        {{"--port", "0", "ping"}, "--port must be a number from 1 to 65535, not \"0\""},
        {{"ping", "--port", "-1"}, "--port must be a number from 1 to 65535, not \"-1\""},
        {{"--key", "00", "logs"},
         "--key is gone: a key on the command line can be read by other users; give --key-file FILE, --key-file - "
         "(standard input) or HELPER_AUTH_KEY"},
        {{"logs", "--key=00"},
         "--key is gone: a key on the command line can be read by other users; give --key-file FILE, --key-file - "
         "(standard input) or HELPER_AUTH_KEY"},
        {{"logs", "--key-file"}, "--key-file needs a value"},
        {{"--bogus", "x", "ping"}, "unknown option --bogus (an operand that starts with - goes after --)"},
        {{"start", "p", "--exit=1"}, "unknown option --exit=1 (an operand that starts with - goes after --)"},
        {{"stop", "--home", "D:\\"}, "--home is for start only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto o = parse_options(c.args);
        std::string error = o ? "" : o.error();
        if (o) {
            auto r = command_request(o->command, o->home);
            ASSERT_FALSE(r) << "accepted";
            error = r.error();
        }
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(digest_operand({"digest"}).error(), "digest needs FILE");
    EXPECT_EQ(digest_operand({"digest", "a", "b"}).error(), "digest takes only 1 operand; extra word \"b\"");
    EXPECT_EQ(digest_operand({"digest", "a"}).value(), "a");
}

TEST(Commands, HelpWinsAndOptionsGoAnywhere) {
    for (auto args : {std::vector<std::string>{"--help"},
                      {"-h"},
                      {"help"},
                      {"start", "--help"},
                      {"--port", "abc", "-h"},
                      {"help", "start"}}) {
        auto o = parse_options(args);
        ASSERT_TRUE(o) << o.error();
        EXPECT_TRUE(o->help);
    }
    // --version, like --help, answers before the command and the options are checked.
    for (auto args : {std::vector<std::string>{"--version"}, {"ping", "--version"}, {"--port", "abc", "--version"}}) {
        auto o = parse_options(args);
        ASSERT_TRUE(o) << o.error();
        EXPECT_TRUE(o->version);
        EXPECT_FALSE(o->help);
    }
    auto o = parse_options({"logs", "--key-file", "-", "--host", "localhost", "--port", "1", "--http2"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_FALSE(o->help);
    EXPECT_FALSE(o->version);
    EXPECT_EQ(o->host, "localhost");
    EXPECT_EQ(o->port, "1");
    EXPECT_TRUE(o->http2);
    EXPECT_EQ(o->command, (std::vector<std::string>{"logs"}));
    EXPECT_EQ(o->key_file, "-");
    EXPECT_EQ(key_from_input("0a\n", "ff"), std::string("\x0a")) << "standard input wins over the variable";
    EXPECT_EQ(key_from_input(" \t0a0b\r\n"), std::string("\x0a\x0b")) << "surrounding whitespace dropped";
    EXPECT_EQ(key_of(Options{}, "ff"), std::string("\xff"));
    EXPECT_FALSE(key_of(Options{}, std::nullopt));
    // HELPER_AUTH_KEY set but empty is no key, with the same message.
    EXPECT_EQ(key_of(Options{}, std::string()).error(), key_of(Options{}, std::nullopt).error());
    EXPECT_EQ(key_of(Options{}, std::string()).error(),
              "no key: give --key-file FILE, --key-file - or HELPER_AUTH_KEY");
    EXPECT_FALSE(key_from_input("abc"));
    EXPECT_FALSE(key_from_input(""));
    EXPECT_TRUE(parse_options({"--port", "65535", "ping"}));
    EXPECT_FALSE(needs_key({"ping"}));
    EXPECT_FALSE(needs_key({"digest", "f"}));
    EXPECT_TRUE(needs_key({"stop"}));
}

// What reaches stdout and stderr, and the exit status, for each kind of answer.
TEST(Answers, ExitStatusAndStreams) {
    struct Case {
        const char* word;
        HttpResponse response;
        std::string out;
        std::string err;
        int status;
    };
    // Has the length of a SHA-256 digest in hex, and no line feed at the end, so the output must
    // gain one.
    const std::string digest(64, 'a');
    // The two start failures differ on purpose: with status 200 the text goes to standard error
    // alone, with 401 the body stays on standard output and the status number goes to standard
    // error. The two logs cases show that a line feed is added only when missing.
    const Case cases[] = {
        {"ping", {200, digest, {}}, digest + "\n", "", EXIT_OK},
        {"start", {200, "", {}}, "", "", EXIT_OK},
        {"start",
         {200, "Failed to open file: x (os error 2)", {}},
         "",
         "Failed to open file: x (os error 2)\n",
         EXIT_REFUSED},
        {"start", {401, "Unauthorized", {}}, "Unauthorized\n", "HTTP status 401\n", EXIT_REFUSED},
        {"stop", {200, "", {}}, "", "", EXIT_OK},
        {"logs", {200, "a\nb", {}}, "a\nb\n", "", EXIT_OK},
        {"logs", {200, "a\n", {}}, "a\n", "", EXIT_OK},
        {"priority", {200, "OK", {}}, "OK\n", "", EXIT_OK},
        {"priority", {500, "Process x not found", {}}, "Process x not found\n", "HTTP status 500\n", EXIT_REFUSED},
        {"stop", {405, "HTTP method not allowed", {}}, "HTTP method not allowed\n", "HTTP status 405\n", EXIT_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.response.status) + " " + c.response.body);
        const Outcome o = outcome_of(c.word, c.response);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
}

TEST(Answers, UnauthorizedHintReadsTheServicesClock) {
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Tue, 14 Nov 2023 22:13:20 GMT"), 1700000000);
    for (auto bad :
         {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 25:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT"}) {
        EXPECT_EQ(parse_http_date(bad), std::nullopt) << bad;
    }
    const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
    const std::string wrong_key =
        "hint: the service's clock (the Date header of its answer) and this machine's clock agree within 5 s, so "
        "the key is wrong: use the one given to helper install (helper.exe on Windows); a service installed "
        "without a key, or whose key file is missing, refuses every key: install it again with one "
        "(install --auth-key-file)";
    EXPECT_EQ(unauthorized_hint(date, 1700000000), wrong_key);
    EXPECT_EQ(unauthorized_hint(date, 1700000005), wrong_key);
    EXPECT_EQ(unauthorized_hint(date, 1699999995), wrong_key);
    EXPECT_EQ(unauthorized_hint(date, 1700000006),
              "hint: the service's clock (the Date header of its answer: " + date +
                  ") is 6 s behind this machine's clock (Tue, 14 Nov 2023 22:13:26 GMT); a signed request must be "
                  "within 5 s of the service's clock: set the clocks right");
    EXPECT_EQ(unauthorized_hint(date, 1700000000 - 3600),
              "hint: the service's clock (the Date header of its answer: " + date +
                  ") is 3600 s ahead of this machine's clock (Tue, 14 Nov 2023 21:13:20 GMT); a signed request must "
                  "be within 5 s of the service's clock: set the clocks right");
    EXPECT_EQ(unauthorized_hint(std::nullopt, 1), unauthorized_hint(std::string("garbage"), 1));
    EXPECT_NE(unauthorized_hint(std::nullopt, 1).find("not readable"), std::string::npos);
}

TEST(Answers, HttpDatesReadBack) {
    EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 2000 is a leap year although it ends a century, so 29 Feb must exist.
    EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    // The times sit on edges: the epoch, the last second of its day, the second before 29 Feb
    // 2000, and the last second of 2099, which no longer fits in a signed 32-bit number.
    for (std::int64_t t : {0LL, 86399LL, 951782399LL, 1700000000LL, 4102444799LL}) {
        EXPECT_EQ(parse_http_date(format_http_date(t)), t) << t;
    }
}

TEST(Http1, ResponsesByLengthChunksOrEnd) {
    // The body is exactly the 12 bytes that Content-Length announces.
    auto r = parse_http1_response("HTTP/1.1 401 Unauthorized\r\nContent-Length: 12\r\n\r\nUnauthorized");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, "Unauthorized");
    // Two chunks, "abc" and "d", are joined, and the chunk of size 0 ends the body. The header
    // name is in lower case, so names must match in either case.
    r = parse_http1_response("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "abcd");
    EXPECT_EQ(r->date, std::nullopt);
    // With neither a length nor chunks, the body is everything up to the end of the data.
    r = parse_http1_response("HTTP/1.1 200 OK\r\nDate: Tue, 14 Nov 2023 22:13:20 GMT\r\n\r\nto the end");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "to the end");
    EXPECT_EQ(r->date, "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_FALSE(parse_http1_response("garbage"));
    // Nine bytes are announced and five arrive: a cut-off answer must fail and not pass as a
    // shorter body.
    EXPECT_FALSE(parse_http1_response("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"));
}

}  // namespace
}  // namespace orvik::ctl
