// Inputs and outputs that are not one plain file each: a block device
// backed by the texture, a FIFO whose reader is already waiting, standard
// output onto the input, two output names for one file, and a run that
// cannot have memory for one output's name.
#include "conversion_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#endif

namespace fs = std::filesystem;

namespace {

// Two names of one file: the second image must not overwrite the first.
TEST_F(Conversion, AllRefusesAnOutputAlreadyWrittenUnderAnotherName)
{
    const m32_texture t = pattern_texture(4, 4, true);
    put("t.m32", t);
    write_bytes(dir / "t_0.tga", {'o', 'l', 'd'});
    fs::create_hard_link(dir / "t_0.tga", dir / "t_1.tga");
    expect(run({"--all", "t.m32"}), 1, listing(t) + saving(0) + saving(1), "File open error\n");
    EXPECT_EQ(read_bytes(dir / "t_0.tga"), tga_of(t, 0));
    EXPECT_FALSE(exists("t_2.tga"));
}

#ifndef _WIN32

// Runs the texture's listing into the texture itself: nothing may be
// printed there.
TEST_F(Conversion, StandardOutputOntoTheInputIsRefused)
{
    const m32_texture t = pattern_texture(4, 4, false);
    put("t.m32", t);
    run_options onto_input;
    onto_input.stdout_file = dir / "t.m32";
    onto_input.stdout_file_kept = true;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"t.m32"}, {"--all", "t.m32"}})
        expect(run(args, onto_input), 1, "", "File open error\n");
    EXPECT_FALSE(exists("t.tga"));
    EXPECT_FALSE(exists("t_0.tga"));
}

// -o's folder test looks through a link, as every other program does.
TEST_F(Conversion, OutputOptionFollowsALinkToAFolder)
{
    const m32_texture t = pattern_texture(4, 4, true);
    put("t.m32", t);
    fs::create_directory(dir / "out");
    fs::create_directory_symlink("out", dir / "link");
    expect(run({"-o", "link", "t.m32"}), 0, listing(t) + saving(0), "");
    EXPECT_EQ(read_bytes(dir / "out/t.tga"), tga_of(t, 0));
    expect(run({"--all", "-o", "link", "t.m32"}), 0, listing(t) + saving(0) + saving(1) + saving(2), "");
    EXPECT_EQ(read_bytes(dir / "out/t_2.tga"), tga_of(t, 2));
}

// A loop device over a file, detached again at the end of the test.
class loop_device {
public:
    explicit loop_device(const fs::path& backing)
    {
        const std::string command = "losetup -f --show '" + backing.string() + "' 2>/dev/null";
        if (std::FILE* p = popen(command.c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, p))
                path_ = std::string(line, std::strcspn(line, "\n"));
            pclose(p);
        }
    }
    ~loop_device()
    {
        if (!path_.empty())
            std::system(("losetup -d '" + path_ + "'").c_str());
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A block device has neither the identity nor the size of the file behind
// it, so it is refused outright, as input and as output.
TEST_F(Conversion, BlockDevicesAreRefused)
{
    const m32_texture t = pattern_texture(32, 32, false);
    put("wall.m32", t);
    put("a.m32", pattern_texture(16, 16, true));
    const loop_device over_wall(dir / "wall.m32");
    const loop_device over_a(dir / "a.m32");
    if (over_wall.path().empty() || over_a.path().empty())
        GTEST_SKIP() << "no loop device can be set up here (needs root and losetup)";
    expect(run({"-o", over_wall.path(), "wall.m32"}), 1, listing(t) + saving(0), "File open error\n");
    fs::create_symlink(over_a.path(), dir / "dev.m32");
    expect(run({"-o", "a.m32", "dev.m32"}), 1, "", "File open error\n");
}

// Keeps the test and every process it starts on one processor, as a busy
// machine would schedule them, for as long as it exists.
class one_processor {
public:
    one_processor()
    {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~one_processor() { sched_setaffinity(0, sizeof before_, &before_); }
    one_processor(const one_processor&) = delete;
    one_processor& operator=(const one_processor&) = delete;

private:
    cpu_set_t before_;
};

// A reader of a FIFO output must get the whole image: one that waits there
// before the run starts, as `cat out.tga > got &` does, and one that comes
// only once the run waits for it; an image that fits in the pipe's buffer,
// and one four times larger than it. Whether a writer that opens the FIFO
// wrongly loses the race depends on the scheduling, so each runs a few
// times.
TEST_F(Conversion, FifoWithAWaitingReaderGetsTheWholeImage)
{
    const fs::path fifo = dir / "out.tga";
    const fs::path got = dir / "got";
    const one_processor pinned;
    for (const std::uint32_t side : {64u, 256u}) {
        const m32_texture t = pattern_texture(side, side, false);
        put("wall.m32", t);
        for (const bool reader_first : {true, false}) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                SCOPED_TRACE(std::to_string(side) + (reader_first ? ", reader first" : ", reader later") +
                             ", attempt " + std::to_string(attempt));
                fs::remove(fifo);
                ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                pid_t reader = -1;
                const auto start_reader = [&] {
                    reader = fork();
                    if (reader == 0) {
                        // Only what a child of a threaded process may call.
                        const int in = open(fifo.c_str(), O_RDONLY);
                        const int out = open(got.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                        unsigned char chunk[65536];
                        for (ssize_t n; in >= 0 && out >= 0 && (n = read(in, chunk, sizeof chunk)) > 0;) {
                            if (write(out, chunk, static_cast<std::size_t>(n)) != n)
                                _exit(1);
                        }
                        _exit(0);
                    }
                };
                // Once the reader has gone, a writer still waiting for one
                // would wait for ever: let it in until the run is over, so
                // that a failure shows as one instead of a hang. Started
                // after the reader's fork, so that no thread is copied into
                // the child.
                std::atomic<bool> run_over{false};
                std::optional<std::thread> releaser;
                const auto start_releaser = [&] {
                    releaser.emplace([&] {
                        waitpid(reader, nullptr, 0);
                        while (!run_over) {
                            const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
                            if (release >= 0)
                                close(release);
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        }
                    });
                };
                run_options options;
                if (reader_first) {
                    start_reader();
                    start_releaser();
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                } else {
                    options.while_running = [&](int) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        start_reader();
                        start_releaser();
                    };
                }
                const program_result r = run({"-o", "out.tga", "wall.m32"}, options);
                run_over = true;
                if (releaser)
                    releaser->join();
                expect(r, 0, listing(t) + saving(0), "");
                EXPECT_EQ(read_bytes(got), tga_of(t, 0));
            }
        }
    }
}

// With --all, no memory for one output's name ends the run there, with its
// message: the image is not skipped as if it had been saved.
TEST_F(Conversion, AllWithoutMemoryForAnOutputNameStopsThere)
{
    const std::string shim = MALLOC_FAILURE_SHIM;
    if (shim.empty())
        GTEST_SKIP() << PRELOAD_NEEDS;
    const m32_texture t = pattern_texture(4, 4, true);
    put("t.m32", t);
    run_options failing;
    failing.preload = shim;
    // Every output name is "t_<digit>.tga" and its NUL: 8 bytes. The second
    // such request is image 1's.
    failing.environment = {"QUORVEX_FAILING_MALLOC=8:2"};
    expect(run({"--all", "t.m32"}, failing), 1, listing(t) + saving(0), "Out of memory\n");
    EXPECT_EQ(read_bytes(dir / "t_0.tga"), tga_of(t, 0));
    EXPECT_FALSE(exists("t_1.tga"));
    EXPECT_FALSE(exists("t_2.tga"));
}

#endif

} // namespace
