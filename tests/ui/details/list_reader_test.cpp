// The details window's list reads: the newest search of each list wins, an answer goes only to
// a list that still exists, and closing never waits for a search.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/database_reader.h"
#include "ui/details/list_reader.h"

namespace zuxa {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ListReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("zuxa.db")).toStdString();
        store_ = std::make_unique<Database>(path_);
    }

    // A search that answers by noting `name` on the window thread.
    ListReader::Search answering(const std::string& name) {
        return [this, name](Database::Reader&) {
            return std::function<void()>([this, name] { answered_.push_back(name); });
        };
    }
    // The same, once `gate` opens; `running` says that it has begun.
    ListReader::Search held(const std::string& name, std::shared_future<void> gate,
                            std::atomic<bool>& running) {
        return [this, name, gate, &running](Database::Reader&) {
            running = true;
            gate.wait();
            return std::function<void()>([this, name] { answered_.push_back(name); });
        };
    }

    QTemporaryDir dir_;
    std::string path_;
    std::unique_ptr<Database> store_;
    std::vector<std::string> answered_;  // window thread only
};

TEST_F(ListReaderTest, OnlyTheNewestSearchOfEachListIsAnswered) {
    ListReader reader(*store_);
    QObject list_a;
    QObject list_b;
    std::promise<void> open;
    std::atomic<bool> running{false};
    reader.search(&list_a, held("a1", open.get_future().share(), running));
    ASSERT_TRUE(wait_until([&] { return running.load(); }));
    reader.search(&list_a, answering("a2"));  // supersedes a1, which is under way
    reader.search(&list_a, answering("a3"));  // supersedes a2, which has not begun
    reader.search(&list_b, answering("b1"));  // another list keeps its own
    open.set_value();
    ASSERT_TRUE(wait_until([&] { return answered_.size() >= 2; }));
    // a1's answer, had it been sent, would have come first.
    EXPECT_EQ(answered_, (std::vector<std::string>{"a3", "b1"}));
    EXPECT_EQ(reader.searches_started(), 3u);  // a2 never ran

    // A page read here supersedes too.
    std::promise<void> open_again;
    running = false;
    reader.search(&list_a, held("a4", open_again.get_future().share(), running));
    ASSERT_TRUE(wait_until([&] { return running.load(); }));
    reader.supersede(&list_a);
    open_again.set_value();
    reader.search(&list_b, answering("b2"));
    ASSERT_TRUE(wait_until([&] { return answered_.size() >= 3; }));
    EXPECT_EQ(answered_, (std::vector<std::string>{"a3", "b1", "b2"}));
}

TEST_F(ListReaderTest, AListGoneBeforeItsAnswerGetsNothing) {
    ListReader reader(*store_);
    auto list = std::make_unique<QObject>();
    QObject other;
    std::promise<void> open;
    std::atomic<bool> running{false};
    reader.search(list.get(), held("gone", open.get_future().share(), running));
    ASSERT_TRUE(wait_until([&] { return running.load(); }));
    list.reset();
    open.set_value();
    reader.search(&other, answering("other"));
    ASSERT_TRUE(wait_until([&] { return !answered_.empty(); }));
    EXPECT_EQ(answered_, std::vector<std::string>{"other"});
}

TEST_F(ListReaderTest, ClosingDoesNotWaitForASearchThatWaitsForALock) {
    store_ = std::make_unique<Database>(path_, Database::Clock{}, 600s);
    // Another program holds the file, and lets go after 30 s at the latest.
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::atomic<bool> locked{false};
    std::atomic<bool> let_go_by_itself{false};
    std::thread holder([&] {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        locked = true;
        std::unique_lock lock(mutex);
        if (!done_cv.wait_for(lock, 30s, [&] { return done; })) let_go_by_itself = true;
        sqlite3_close(db);
    });
    ASSERT_TRUE(wait_until([&] { return locked.load(); }));

    auto reader = std::make_unique<ListReader>(*store_);
    QObject list;
    reader->search(&list, [](Database::Reader& store) {
        store.get_speech_paginated(1, 10, std::nullopt, "words");
        return std::function<void()>();
    });
    ASSERT_TRUE(wait_until([&] { return reader->searches_started() == 1; }));
    reader.reset();
    EXPECT_FALSE(let_go_by_itself.load());
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    done_cv.notify_all();
    holder.join();
}

}  // namespace
}  // namespace zuxa
