/*
 * Starts a program in its own process, waits for it to end and returns its exit status with the
 * text it printed. run_program makes a temporary folder for the captured streams and hands two
 * paths in it to spawn, which has one body for Windows and one for POSIX; once that returns, it
 * reads the files back. A program that cannot be started throws on Windows, but on POSIX a failed
 * execve happens in the child and comes back as exit status 127.
 */
#include "run_program.h"

#include "test_files.h"

#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

std::wstring wide(const std::string& utf8)
{
    return utf8_path(utf8).wstring();
}

// Quotes one argument so that the child's C runtime splits it back exactly:
// backslashes are literal except before a quote.
std::wstring quoted(const std::wstring& arg)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 2 * 1 + 1 = 3, which the child reads as a backslash
        // and a literal quote; one before a letter stays one.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled; otherwise the last
    // one would escape that quote.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The TRUE makes the handle inheritable, without which the child could not use it as a standard
// stream.
HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
          const fs::path& out_path, const fs::path& err_path, const run_options& options)
{
    const stream_mode mode = options.streams;
    std::wstring command = quoted(program.wstring());
    for (const std::string& a : args)
        command += L" " + quoted(wide(a));
    const HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = options.stdout_file.empty()
                           ? inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS)
                           : inheritable(options.stdout_file, GENERIC_READ | GENERIC_WRITE,
                                         options.stdout_file_kept ? OPEN_EXISTING : CREATE_ALWAYS);
    // Merged streams share one handle and so one file position, which keeps either from
    // overwriting the other's text.
    const HANDLE err = mode == stream_mode::merged ? out : inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer rather
    // than a constant.
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.c_str(), &si, &pi);
    DWORD status = 0;
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // Closed before the throw below, so that a failed start leaves none of these handles open.
    CloseHandle(in);
    CloseHandle(out);
    if (err != out)
        CloseHandle(err);
    if (!started)
        throw std::runtime_error("cannot start " + program.string());
    // Exit codes above 2^31 - 1 come out negative: 0xC0000005, an access violation, gives
    // -1073741819.
    return static_cast<int>(status);
}

#else

// Builds all strings and pointer arrays before fork, because the child of a threaded parent must
// not allocate memory.
int spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
          const fs::path& out_path, const fs::path& err_path, const run_options& options)
{
    const stream_mode mode = options.streams;
    const fs::path& stdout_path = options.stdout_file.empty() ? out_path : options.stdout_file;
    const int stdout_flags = options.stdout_file_kept ? O_RDWR : O_WRONLY | O_CREAT | O_TRUNC;
    // A program for another processor starts through its emulator.
    std::vector<std::string> argv_text;
    // An emulator becomes argv[0] and the program its first argument. execve does not search PATH,
    // so argv[0] has to be a path.
    if (const std::string emulator = QUORVEX_EMULATOR; !emulator.empty())
        argv_text.push_back(emulator);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_text, which must not change from here to
    // execve.
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    if (!options.preload.empty())
        env_text.push_back("LD_PRELOAD=" + options.preload.string());
    env_text.insert(env_text.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The read end is closed before the child starts: its first write to
    // standard output meets a pipe without a reader.
    int pipe_ends[2] = {-1, -1};
    if (mode == stream_mode::abandoned_pipe) {
        if (pipe(pipe_ends) != 0)
            throw std::runtime_error("pipe failed");
        close(pipe_ends[0]);
    }
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only what a child of a threaded parent may safely call, up to exec.
        const int out = mode == stream_mode::abandoned_pipe ? pipe_ends[1]
                                                            : open(stdout_path.c_str(), stdout_flags, 0600);
        // The files are opened before chdir, so a relative path is still taken from the parent's
        // folder.
        const int err = mode == stream_mode::merged ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        if (mode == stream_mode::closed_stdout)
            close(1);
        // Each size is set as soft and hard limit alike and survives execve, so it binds the
        // program from its start. A size of 0 leaves the inherited limit alone.
        const std::pair<int, std::uint64_t> limits[] = {{RLIMIT_FSIZE, options.file_size_limit},
                                                        {RLIMIT_STACK, options.stack_limit},
                                                        {RLIMIT_AS, options.address_space_limit}};
        for (const auto& [resource, size] : limits) {
            const rlimit limit{static_cast<rlim_t>(size), static_cast<rlim_t>(size)};
            if (size != 0 && setrlimit(resource, &limit) != 0)
                _exit(127);
        }
        // A signal that dumps core (SIGQUIT, SIGXCPU) leaves no core file
        // among the files a test compares.
        const rlimit no_core{0, 0};
        if (setrlimit(RLIMIT_CORE, &no_core) != 0)
            _exit(127);
        // The program starts as from a terminal, whatever started the tests:
        // nohup, or a shell's background job, would have it ignore SIGHUP,
        // SIGINT and SIGQUIT, which it keeps ignored as it should.
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP)
                sigaction(signal, &by_default, nullptr);
        }
        struct sigaction ignoring {};
        ignoring.sa_handler = SIG_IGN;
        // This has to follow the loop above, which would otherwise put these signals back to their
        // default.
        for (const int signal : options.ignored_signals)
            sigaction(signal, &ignoring, nullptr);
        // The set of blocked signals also survives execve, so it is emptied for the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and unwritten stdio
        // buffers copied from the parent.
        _exit(127);
    }
    if (pipe_ends[1] >= 0)
        close(pipe_ends[1]);
    // Runs before waitpid, so the process ID still belongs to the child even if it has already
    // ended. The callback must not reap the child itself, or the waitpid below fails and this
    // throws.
    if (options.while_running)
        options.while_running(pid);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        throw std::runtime_error("waitpid failed");
    // A child killed by a signal gives 128 plus the signal's number, as in a shell: SIGPIPE, 13,
    // gives 141.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

} // namespace

program_result run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                           const run_options& options)
{
    // Has to outlive spawn, since both files are read from this folder after the child has ended.
    const temp_dir capture;
    const fs::path out_path = capture / "stdout";
    const fs::path err_path = capture / "stderr";
    program_result result;
    // Absolute before the child changes folder; on Windows this also gives a
    // path that names its drive.
    result.exit_status = spawn(fs::absolute(program), args, cwd, out_path, err_path, options);
    // With an abandoned pipe or a stdout_file, out_path is never created, so there is nothing to
    // read.
    if (options.streams != stream_mode::abandoned_pipe && options.streams != stream_mode::closed_stdout &&
        options.stdout_file.empty())
        result.out = read_text(out_path);
    // A merged run never creates err_path; its error text is already in out, or in stdout_file.
    if (options.streams != stream_mode::merged)
        result.err = read_text(err_path);
    return result;
}
