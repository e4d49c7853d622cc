/*
 * Reads the test switches from environment variables once and hands them back as a value, leaving
 * the defaults where a variable is unset. The observer it may create owns its file and serialises
 * the records of several threads.
 */
#include "app/test_switches.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

namespace voxlet {

namespace {

// Appends each record as one line and flushes it, so a test can read the file while the
// program runs. Pages and the host's workers record concurrently, hence the lock.
class FileObserver final : public Observer {
public:
    explicit FileObserver(std::FILE* file) : m_file(file) { }
    FileObserver(const FileObserver&) = delete;
    FileObserver& operator=(const FileObserver&) = delete;
    ~FileObserver() override { std::fclose(m_file); }

    void record(const nlohmann::json& line) override
    {
        // Bytes that are not valid UTF-8 are replaced rather than thrown on, and indent -1 keeps
        // the record on one line. This runs before the lock, so only the writing is serialised.
        std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::lock_guard lock(m_mutex);
        std::fprintf(m_file, "%s\n", text.c_str());
        std::fflush(m_file);
    }

private:
    std::FILE* m_file;
    std::mutex m_mutex;
};

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, with no error reported.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

TestSwitches TestSwitches::from_environment()
{
    TestSwitches switches;
    if (const char* path = std::getenv("VOXLET_TEST_OBSERVE"); path && *path)
        if (std::FILE* file = std::fopen(path, "a"))
            switches.observer = std::make_unique<FileObserver>(file);
    if (const char* script = std::getenv("VOXLET_TEST_SCRIPT"); script && *script)
        switches.extra_script = read_file(script);
    // Exactly "1" switches it on; "true" or "01" leaves it off.
    if (const char* mock = std::getenv("VOXLET_TEST_MOCK_CAPTURE"))
        switches.mock_capture = std::string_view(mock) == "1";
    if (const char* no_start = std::getenv("VOXLET_TEST_NO_SERVICE_START"))
        switches.no_service_start = std::string_view(no_start) == "1";
    return switches;
}

}  // namespace voxlet
