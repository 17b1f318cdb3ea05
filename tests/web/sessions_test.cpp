#include "web/Sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "web/SessionFile.h"

namespace {

using namespace std::chrono_literals;

class SessionsTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{};
    CSessions sessions{[this] { return now; }};
};

TEST_F(SessionsTest, TokenFindsItsSessionAndNothingElseDoes) {
    const auto alice = sessions.Create("alice", UserRole::Operator);
    const auto bob = sessions.Create("bob", UserRole::Viewer);
    EXPECT_EQ(alice.token.size(), 43u);
    EXPECT_NE(alice.token, bob.token);
    EXPECT_NE(alice.session.antiForgeryToken, bob.session.antiForgeryToken);
    EXPECT_NE(alice.token, alice.session.antiForgeryToken);

    const auto found = sessions.Use(alice.token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user, "alice");
    EXPECT_EQ(found->role, UserRole::Operator);
    EXPECT_EQ(found->antiForgeryToken, alice.session.antiForgeryToken);
    EXPECT_EQ(sessions.Use(bob.token)->user, "bob");

    std::string near = alice.token;
    near.back() = near.back() == 'A' ? 'B' : 'A';
    for (const std::string& wrong : {near, alice.token.substr(1), alice.token + "A", std::string(),
                                     alice.session.antiForgeryToken})
        EXPECT_FALSE(sessions.Use(wrong)) << wrong;
}

TEST_F(SessionsTest, SessionEndsAfterTwelveHoursIdleButNotWhileUsed) {
    const auto created = sessions.Create("alice", UserRole::Viewer);
    // Used every eleven hours, it lives on well past twelve.
    for (int i = 0; i < 3; ++i) {
        now += 11h;
        ASSERT_TRUE(sessions.Use(created.token)) << i;
    }
    now += 12h - 1s;
    EXPECT_TRUE(sessions.Use(created.token));
    now += 12h;
    EXPECT_FALSE(sessions.Use(created.token));
    // Gone for good, not only hidden at that moment.
    now -= 1h;
    EXPECT_FALSE(sessions.Use(created.token));
}

TEST_F(SessionsTest, SignOutAndRemovedAccountEndSessions) {
    const auto first = sessions.Create("alice", UserRole::Viewer);
    const auto second = sessions.Create("alice", UserRole::Viewer);
    const auto other = sessions.Create("bob", UserRole::Viewer);
    sessions.End(first.token);
    EXPECT_FALSE(sessions.Use(first.token));
    EXPECT_TRUE(sessions.Use(second.token));
    sessions.EndAllOf("alice");
    EXPECT_FALSE(sessions.Use(second.token));
    EXPECT_TRUE(sessions.Use(other.token));
}

TEST_F(SessionsTest, FullTableLetsTheLongestIdleSessionGo) {
    const auto first = sessions.Create("first", UserRole::Viewer);
    now += 1s;
    const auto second = sessions.Create("second", UserRole::Viewer);
    for (std::size_t i = 2; i < CSessions::MaxSessions; ++i) {
        now += 1s;
        sessions.Create("user" + std::to_string(i), UserRole::Viewer);
    }
    now += 1s;
    ASSERT_TRUE(sessions.Use(first.token));  // the second is now the longest idle
    now += 1s;
    const auto newest = sessions.Create("newest", UserRole::Viewer);
    EXPECT_FALSE(sessions.Use(second.token));
    EXPECT_TRUE(sessions.Use(first.token));
    EXPECT_TRUE(sessions.Use(newest.token));
}

// The table kept in a file across restarts of the monitor: each table below is one run, the
// file the same, the clocks turned by hand (the steady one starts again with each run).
class SessionsFileTest : public ::testing::Test {
protected:
    std::unique_ptr<CSessions> Run(std::set<std::string> accounts = {"alice", "bob"}) {
        auto sessions =
            std::make_unique<CSessions>([this] { return now; }, [this] { return wall; });
        sessions->KeepIn(
            path, [accounts](const std::string& user) { return accounts.count(user) != 0; },
            [this](const std::string& problem) { problems.push_back(problem); });
        return sessions;
    }
    std::string FileText() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    void WriteFile(const std::string& text, mode_t mode = 0600) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        chmod(path.c_str(), mode);
    }

    QTemporaryDir folder;
    const std::string path = SessionsFilePath(folder.filePath("avlo-monitor.users").toStdString());
    std::chrono::steady_clock::time_point now{};
    std::int64_t wall = 1765000000;
    std::vector<std::string> problems;
};

TEST_F(SessionsFileTest, SessionsOutliveTheRunButOnlyAsDigests) {
    EXPECT_EQ(path, folder.filePath("avlo-monitor.sessions").toStdString());
    auto first = Run();
    const auto alice = first->Create("alice", UserRole::Operator);
    const auto bob = first->Create("bob", UserRole::Viewer);
    const auto gone = first->Create("alice", UserRole::Operator);
    first->End(gone.token);
    first.reset();

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = FileText();
    for (const std::string& token : {alice.token, bob.token, gone.token})
        EXPECT_EQ(text.find(token), std::string::npos) << text;

    wall += 3600;
    auto second = Run();
    const auto found = second->Use(alice.token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user, "alice");
    EXPECT_EQ(found->role, UserRole::Operator);
    EXPECT_EQ(found->antiForgeryToken, alice.session.antiForgeryToken);
    EXPECT_EQ(second->Use(bob.token)->antiForgeryToken, bob.session.antiForgeryToken);
    EXPECT_FALSE(second->Use(gone.token));
    // The digest alone does not open a session.
    std::string near = alice.token;
    near.back() = near.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(second->Use(near));
    EXPECT_TRUE(problems.empty());
}

TEST_F(SessionsFileTest, RemovedAccountsAndIdleTimeCountAcrossTheRestart) {
    auto first = Run();
    const auto alice = first->Create("alice", UserRole::Viewer);
    const auto bob = first->Create("bob", UserRole::Viewer);
    now += 2h;
    first->Create("carol", UserRole::Viewer);  // saves: alice and bob idle for 2 hours
    first.reset();

    // Down for 9 hours: alice has been idle for 11 of her 12.
    wall += 2 * 3600 + 9 * 3600;
    auto second = Run({"alice"});
    EXPECT_FALSE(second->Use(bob.token));  // the account is gone
    now += 1h + 1s;
    EXPECT_FALSE(second->Use(alice.token));

    // Down for longer than the limit: nothing is left.
    auto fresh = Run();
    const auto dave = fresh->Create("alice", UserRole::Viewer);
    fresh.reset();
    wall += 12 * 3600;
    EXPECT_FALSE(Run()->Use(dave.token));
    EXPECT_TRUE(problems.empty());
}

TEST_F(SessionsFileTest, UsesAloneWriteTheFileAtMostOnceAMinute) {
    auto sessions = Run();
    const auto alice = sessions->Create("alice", UserRole::Viewer);
    const std::string made = FileText();
    now += 30s;
    wall += 30;
    ASSERT_TRUE(sessions->Use(alice.token));
    EXPECT_EQ(FileText(), made);
    now += 31s;
    wall += 31;
    ASSERT_TRUE(sessions->Use(alice.token));
    EXPECT_NE(FileText(), made);
    EXPECT_NE(FileText().find(std::to_string(wall)), std::string::npos) << FileText();
}

TEST_F(SessionsFileTest, ADamagedOrUnsafeFileIsOneProblemAndAnEmptyTable) {
    auto first = Run();
    const auto alice = first->Create("alice", UserRole::Viewer);
    first.reset();
    const std::string good = FileText();
    const std::pair<const char*, std::string> damaged[] = {
        {"not JSON", good.substr(0, good.size() / 2)},
        {"no list", "{\"sessions\": 3}"},
        {"empty", ""},
        {"bad digest", std::string(good).replace(good.find("\"digest\": \"") + 11, 1, "*")},
        {"no role", std::string(good).replace(good.find("\"role\""), 6, "\"rank\"")},
        {"a number for a user",
         "{\"sessions\": [{\"digest\": \"AAAA\", \"user\": 1, "
         "\"role\": \"viewer\", \"csrf\": \"x\", \"lastUse\": 1}]}"},
        {"binary", std::string("\0\xff\xfe{", 4)},
    };
    for (const auto& [what, text] : damaged) {
        problems.clear();
        WriteFile(text);
        auto run = Run();
        EXPECT_FALSE(run->Use(alice.token)) << what;
        ASSERT_EQ(problems.size(), 1u) << what;
        EXPECT_NE(problems[0].find(path), std::string::npos) << problems[0];
    }
    // Readable by others: whoever reads it has the anti-forgery tokens.
    WriteFile(good, 0644);
    problems.clear();
    EXPECT_FALSE(Run()->Use(alice.token));
    EXPECT_EQ(problems.size(), 1u);
    // The table started empty and was written so: the next run has no problem.
    problems.clear();
    EXPECT_FALSE(Run()->Use(alice.token));
    EXPECT_TRUE(problems.empty());
}

TEST_F(SessionsFileTest, AFailedWriteIsSaidOnceAndSessionsStillWork) {
    auto sessions = Run();
    ASSERT_TRUE(folder.remove());  // the folder goes: no file can be written there
    const auto alice = sessions->Create("alice", UserRole::Viewer);
    sessions->Create("bob", UserRole::Viewer);
    EXPECT_TRUE(sessions->Use(alice.token));
    EXPECT_EQ(problems.size(), 1u);
}

// The server's threads share one table: each finds its own sessions while others come and go.
TEST(SessionsThreadsTest, ThreadsEachFindTheirOwnSessions) {
    CSessions sessions;
    std::vector<int> found(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string user = "user" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                const auto created = sessions.Create(user, UserRole::Viewer);
                const auto session = sessions.Use(created.token);
                if (session && session->user == user) ++found[t];
                if (i % 2 == 0) sessions.End(created.token);
                if (i % 50 == 0) sessions.EndAllOf(user);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(found[t], 200) << t;
}

TEST(SameTokenTest, EqualOnlyWhenWhollyEqual) {
    const std::string token = RandomToken();
    std::string lastDiffers = token;
    lastDiffers.back() ^= 1;
    EXPECT_TRUE(CSessions::SameToken(token, std::string(token)));
    EXPECT_FALSE(CSessions::SameToken(token, lastDiffers));
    EXPECT_FALSE(CSessions::SameToken(token, token.substr(0, 42)));
    EXPECT_FALSE(CSessions::SameToken(token, ""));
}

TEST(RandomTokenTest, TokensDoNotRepeatAndAreUrlSafe) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = RandomToken();
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789-_"),
                  std::string::npos)
            << token;
        EXPECT_TRUE(seen.insert(token).second);
    }
}

}  // namespace
