#pragma once

// The signed-in sessions kept on the disk, so that a restart of the monitor signs nobody out:
// the browser keeps its cookie, and the console resumes its stream by itself. The file holds
// only a digest of each cookie's token, never the token: reading it does not let anyone in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/UserStore.h"

struct KeptSession {
    std::string digest;  // of the cookie's token, the raw bytes
    std::string user;
    UserRole role = UserRole::Viewer;
    std::string antiForgeryToken;
    std::int64_t lastUse = 0;  // wall clock, seconds since 1970
};

// The sessions file beside the accounts file at usersPath: the same name, ".sessions".
std::string SessionsFilePath(const std::string& usersPath);

// The kept sessions; no file is none. nullopt, with *failure saying why, for a file that is
// damaged, or that a link, another user or other readers make unsafe.
std::optional<std::vector<KeptSession>> ReadSessionFile(const std::string& path,
                                                        std::string* failure);
// Replaces the file whole (mode 0600); false with *failure when it cannot.
bool WriteSessionFile(const std::string& path, const std::vector<KeptSession>& sessions,
                      std::string* failure);
