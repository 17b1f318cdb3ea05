#pragma once

// The web console's pages: GET / and GET /static/NAME, answered from the files compiled into
// the program (web/console/). A request's path is only ever a key into that table, never a
// path on the disk: anything that is not a plain name of one or two parts is not found.

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "web/WebHandler.h"

class CConsoleFiles {
public:
    // Reads every file under the resource folder root once; the table does not change
    // afterwards, so any number of threads may answer from it at once.
    explicit CConsoleFiles(const QString& root = QStringLiteral(":/console"));

    // Whether path is one this class answers ("/" or under "/static/"), found or not.
    static bool Serves(std::string_view path);
    // The file's answer: 200, 304 on a matching If-None-Match, else 404.
    WebResponse Get(const WebRequest& request) const;

    struct File {
        std::string body;
        std::string type;  // Content-Type
        std::string etag;  // quoted
    };

private:
    std::map<std::string, File, std::less<>> files_;  // by name under the console's folder
};

// The console file's name for a request path ("/" -> "index.html", "/static/a/b.js" ->
// "a/b.js"); nullopt when the path is not one of up to two parts of [A-Za-z0-9_.-], none
// empty and none starting with a dot.
std::optional<std::string> ConsoleFileName(std::string_view path);
// The Content-Type for a file name by its extension.
std::string ConsoleFileType(std::string_view name);
