// The library as the embedding view sees it: libApp.so loaded by path, its
// entry found by name and called with a command line.

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using Entry = int (*)(void* messenger, void* container, int argc, char** argv);

// SetUp loads the library and looks up its entry, and call() goes through that pointer. A fatal
// assertion in SetUp makes the framework skip the test body, so call() never meets a null entry.
class AppEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_ = dlopen(BRASK_APP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        entry_ = reinterpret_cast<Entry>(dlsym(library_, "BraskAppMain"));
        ASSERT_NE(entry_, nullptr) << "libApp.so must export BraskAppMain";
    }
    void TearDown() override
    {
        // TearDown runs even after SetUp failed, when the handle may still be null.
        if (library_)
            dlclose(library_);
    }

    int call(std::vector<std::string> arguments)
    {
        // The pointers borrow from the by-value strings, which live until the entry returns; the
        // closing null is not counted in argc.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        return entry_(nullptr, nullptr, int(arguments.size()), argv.data());
    }

    void* library_ = nullptr;
    Entry entry_ = nullptr;
};

TEST_F(AppEntryTest, DriverRemovalEndsTheProcessWithCodeZeroBeforeAnythingStarts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(call({"Brask", "--lang=zh_hans", "--uninstallDriver"}), ::testing::ExitedWithCode(0), "");
}

#ifndef BRASK_HAVE_EMBEDDING
TEST_F(AppEntryTest, WithoutAHostChannelTheEntryRefusesToStart)
{
    // Both host pointers passed by call() are null here.
    EXPECT_EQ(call({"Brask"}), 1);
}
#endif

}  // namespace
