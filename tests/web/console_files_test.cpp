// The web console's files: which request paths name a file (and which never do, however they
// are spelled), the types they are sent as, the headers that keep the pages to themselves, and
// the answer 304 to a browser that has the file already.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/ConsoleFiles.h"

namespace {

WebRequest Get(const std::string& path, const std::string& ifNoneMatch = {}) {
    WebRequest request;
    request.method = "GET";
    request.path = path;
    request.target = path;
    if (!ifNoneMatch.empty()) request.headers.emplace_back("If-None-Match", ifNoneMatch);
    return request;
}

std::string HeaderOf(const WebResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

struct PathCase {
    const char* path;
    std::optional<std::string> name;
};

TEST(ConsoleFileNameTest, OnlyPlainNamesOfOneOrTwoParts) {
    const PathCase cases[] = {
        {"/", "index.html"},
        {"/static/app.js", "app.js"},
        {"/static/icons/ok.svg", "icons/ok.svg"},
        {"/static/a-b_c.9.css", "a-b_c.9.css"},
        {"/static/", std::nullopt},
        {"/static", std::nullopt},
        {"/static/../avlo-monitor.ini", std::nullopt},
        {"/static/icons/../../x", std::nullopt},
        {"/static/%2e%2e/x", std::nullopt},
        {"/static/%2E%2E%2Fx", std::nullopt},
        {"/static/..", std::nullopt},
        {"/static/.env", std::nullopt},
        {"/static/icons/.hidden", std::nullopt},
        {"/static/.hidden/config", std::nullopt},
        {"/static//app.js", std::nullopt},
        {"/static/icons//ok.svg", std::nullopt},
        {"/static/icons/", std::nullopt},
        {"/static/icons\\ok.svg", std::nullopt},
        {"/static/..\\x", std::nullopt},
        {"/static/a/b/c.txt", std::nullopt},
        {"/static/app.js?x", std::nullopt},
        {"/static/app js", std::nullopt},
        {"/static/app%20js", std::nullopt},
        {"/static/\xc3\xa9.js", std::nullopt},
        {"/index.html", std::nullopt},
        {"//static/app.js", std::nullopt},
        {"", std::nullopt},
    };
    for (const PathCase& c : cases) EXPECT_EQ(ConsoleFileName(c.path), c.name) << c.path;
}

TEST(ConsoleFileTypeTest, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"app.css", "text/css; charset=utf-8"},
        {"icons/ok.svg", "image/svg+xml"},
        {"logo.png", "image/png"},
        {"favicon.ico", "image/x-icon"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"manifest.json", "application/json"},
        {"archive.js.gz", "application/octet-stream"},
        {"js", "application/octet-stream"},
        {"README", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(ConsoleFileType(name), type) << name;
}

// A set of files compiled in for this test, dot files among them: being compiled in is not
// enough to be served.
class ConsoleFilesTest : public ::testing::Test {
protected:
    CConsoleFiles files{QStringLiteral(":/samples")};
};

TEST_F(ConsoleFilesTest, ServesTheFilesWithTheirTypeAndThePagesHeaders) {
    struct Case {
        const char* path;
        std::string body;
        const char* type;
    };
    const Case cases[] = {
        {"/", "<!doctype html><title>Sample</title>\n", "text/html; charset=utf-8"},
        {"/static/index.html", "<!doctype html><title>Sample</title>\n",
         "text/html; charset=utf-8"},
        {"/static/app.js", "console.log(\"sample\");\n", "text/javascript; charset=utf-8"},
        {"/static/icons/ok.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", "image/svg+xml"},
        {"/static/logo.png", std::string("\x89PNG\r\n\x1a\n"), "image/png"},
    };
    for (const auto& [path, body, type] : cases) {
        const WebResponse response = files.Get(Get(path));
        ASSERT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.body, body) << path;
        EXPECT_EQ(HeaderOf(response, "Content-Type"), type) << path;
        EXPECT_EQ(HeaderOf(response, "Content-Security-Policy"),
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                  "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
                  "base-uri 'none'")
            << path;
        EXPECT_EQ(HeaderOf(response, "Referrer-Policy"), "no-referrer") << path;
        EXPECT_EQ(HeaderOf(response, "Cache-Control"), "no-cache") << path;
        EXPECT_EQ(HeaderOf(response, "ETag").front(), '"') << path;
    }
}

TEST_F(ConsoleFilesTest, WhatIsNotAPlainNameIsNotFoundEvenWhenCompiledIn) {
    for (const char* path :
         {"/static/.env", "/static/.hidden/config", "/static/icons/sub/x.txt", "/static/missing.js",
          "/static/icons", "/static/./app.js", "/static/icons/../app.js", "/static/%61pp.js"}) {
        const WebResponse response = files.Get(Get(path));
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(response.body.find("not to be served"), std::string::npos) << path;
    }
    EXPECT_EQ(files.Get(Get("/static/icons/deep.txt")).status, 200);
}

TEST_F(ConsoleFilesTest, AKnownVersionIsAnsweredWith304) {
    const WebResponse first = files.Get(Get("/static/app.js"));
    const std::string etag = HeaderOf(first, "ETag");
    ASSERT_GT(etag.size(), 2u);
    // Another file's tag differs: it stands for the content.
    EXPECT_NE(HeaderOf(files.Get(Get("/static/app.css")), "ETag"), etag);

    const std::pair<std::string, int> cases[] = {
        {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304},
        {"*", 304},  {"\"other\"", 200}, {etag.substr(0, etag.size() - 2) + "\"", 200},
    };
    for (const auto& [header, status] : cases) {
        const WebResponse response = files.Get(Get("/static/app.js", header));
        EXPECT_EQ(response.status, status) << header;
        EXPECT_EQ(response.body.empty(), status == 304) << header;
        EXPECT_EQ(HeaderOf(response, "ETag"), etag) << header;
    }
}

// The program's own console, as the build compiled it in.
TEST(ConsoleFilesBuiltInTest, HasItsIndexPage) {
    const CConsoleFiles files;
    const WebResponse index = files.Get(Get("/"));
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("<html"), std::string::npos) << index.body;
}

}  // namespace
