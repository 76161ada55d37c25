#include "runs/tree_run.h"

#include "base/status.h"
#include "m32/image_selection.h"
#include "m32/m32_header.h"
#include "platform/file_access.h"
#include "platform/folder_tree.h"
#include "platform/path_names.h"
#include "platform/processors.h"
#include "platform/replacement_file.h"
#include "m32/header_json.h"
#include "runs/conversion_run.h"
#include "runs/creation_run.h"
#include "runs/output_names.h"
#include "runs/replacement_run.h"
#include "runs/run_steps.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The tree's own lines; a texture's failure goes on with the message that
// a single run would give, and what it is about.
constexpr const char* FAILED = "failed: ";
constexpr const char* SKIPPED = "skipped: %s, not a regular file\n";
constexpr const char* COLLIDING = "its outputs are also %s's";
constexpr const char* TOTALS = "textures: %zu done, %zu failed, %zu unchanged\n";
constexpr const char* PROGRESS = "%zu of %zu textures, %.1f MB/s, %s left";
constexpr const char* UNUSED = "unused: %s\n";

// The header files of --tree --json and --tree --create.
constexpr std::string_view JSON_EXTENSION = ".json";

// Every image's bit: a texture that failed may have been meant for any of
// its files.
constexpr std::uint16_t EVERY_IMAGE = 0xFFFF;

// How often the progress line is redrawn.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL(250);

enum class outcome { done, failed, unchanged, abandoned };

struct texture_job {
    tree_file file;
    // Refused before it is run, with this line's about: a name whose
    // outputs would be another's.
    std::string refusal;
    outcome result = outcome::abandoned;
    std::string line;
    bool finished = false;
    // On the way back, bit i: a file for image i went into the texture,
    // or was meant for it.
    std::uint16_t images_taken = 0;
};

// "maps/wall.m32" -> "maps"
std::string_view folder_of(std::string_view relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// The images of the texture that have pixels, bit i for image i: those
// whose files the way back takes.
std::uint16_t images_with_pixels(const char* texture)
{
    const input_file in(open_input(texture));
    m32_header_bytes bytes;
    const std::optional<m32_header> header = in ? read_m32_header(in.get(), bytes) : std::nullopt;
    std::uint16_t images = 0;
    for (int i = 0; header && i < IMAGE_SLOT_COUNT; ++i)
        if (has_pixels(image_slot_at(*header, i)))
            images = static_cast<std::uint16_t>(images | 1u << i);
    return images;
}

// The texture's stem, and the image index, that a file's name below the
// edits' folder gives: "maps/wall_3.tga" gives "maps/wall" and 3.
std::optional<std::pair<std::string, int>> image_of(const std::string& relative)
{
    constexpr std::size_t EXTENSION_SIZE = 4;
    if (relative.size() < EXTENSION_SIZE || !(has_extension(relative, ".tga") || has_extension(relative, PNG_EXTENSION)))
        return std::nullopt;
    const std::string_view name = std::string_view(relative).substr(0, relative.size() - EXTENSION_SIZE);
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos)
        return std::nullopt;
    const std::string_view digits = name.substr(underscore + 1);
    // As --all writes them: no leading zero.
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int index = digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0');
    if (index >= IMAGE_SLOT_COUNT)
        return std::nullopt;
    return std::pair{std::string(name.substr(0, underscore)), index};
}

// Every file in the edits' folder that went into no texture, nor was meant
// for one that failed, one line each. False where the folder could not be
// walked whole.
bool print_unused(const char* edited, const std::vector<texture_job>& jobs)
{
    std::map<std::string, std::uint16_t> taken;
    for (const texture_job& job : jobs)
        taken[job.file.relative.substr(0, job.file.relative.size() - M32_EXTENSION.size())] |= job.images_taken;
    std::vector<tree_file> files;
    std::vector<tree_problem> problems;
    if (walk_folder(edited, "", files, problems) != status::ok)
        return false;
    for (const tree_problem& problem : problems)
        std::fprintf(stderr, "%s%s: %s\n", FAILED, problem.path.c_str(), problem.reason.c_str());
    for (const tree_file& file : files) {
        const auto image = image_of(file.relative);
        const auto found = image ? taken.find(image->first) : taken.end();
        if (file.regular && (found == taken.end() || !(found->second >> image->second & 1)))
            std::printf(UNUSED, file.path.c_str());
    }
    return problems.empty();
}

// With --tree --json, the texture's header beside its images as
// <name>.json, written as a new file that takes the name once whole.
status write_header_json(const char* texture, const std::string& folder, const deferred_interrupts& interrupts,
                         heap_array<char>& about)
{
    opened_texture opened;
    if (const status s = open_texture(texture, opened, nullptr); s != status::ok) {
        about = joined({texture});
        return s;
    }
    const std::string_view name = texture;
    const std::string_view leaf = name.substr(leaf_start(name));
    const std::string path =
        path_below(folder, std::string(leaf.substr(0, leaf.size() - M32_EXTENSION.size())).append(JSON_EXTENSION));
    const std::string text = header_json(*opened.header);
    about = joined({path});
    if (!make_folders(folder))
        return status::open_failure;
    replacement_file file;
    if (const status s = create_replacement(path.c_str(), file); s != status::ok)
        return s;
    if (const status s = write_into(file, 0, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        s != status::ok)
        return s;
    input_file no_texture;
    return commit_replacement(file, interrupts, no_texture);
}

std::string failure_line(const std::string& name, status s, const char* about)
{
    std::string_view message = message_of(s);
    message.remove_suffix(1);
    std::string line = FAILED + name + ": " + std::string(message);
    if (about && *about)
        line.append(": ").append(about);
    return line + "\n";
}

// What the run over the tree shares between its threads.
class tree_work {
public:
    tree_work(const conversion_request& request, std::vector<texture_job>& jobs, const deferred_interrupts& interrupts,
              bool in_place)
        : request_(request), jobs_(jobs), interrupts_(interrupts), in_place_(in_place)
    {
        for (const texture_job& job : jobs)
            total_bytes_ += job.file.size;
    }

    // Takes textures until none is left or a signal came.
    void work()
    {
        for (;;) {
            std::size_t i = 0;
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (next_ == jobs_.size() || interrupts_.arrived())
                    break;
                i = next_++;
            }
            try {
                run(jobs_[i]);
            } catch (const std::bad_alloc&) {
                jobs_[i].result = outcome::failed;
                jobs_[i].line = failure_line(jobs_[i].file.path, status::out_of_memory, nullptr);
            }
            {
                const std::lock_guard<std::mutex> hold(lock_);
                jobs_[i].finished = true;
                bytes_done_ += jobs_[i].file.size;
                ++finished_;
            }
            // The reporting thread is woken for a line to print; for the
            // others, a wake-up each would cost a switch of threads a texture.
            if (!jobs_[i].line.empty())
                changed_.notify_one();
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            --working_;
        }
        changed_.notify_one();
    }

    void started() { ++working_; }

    // Prints each texture's line in the walk's order as the textures
    // finish, and the progress line meanwhile, until every thread has
    // stopped.
    void report(bool show_progress)
    {
        const auto start = std::chrono::steady_clock::now();
        std::size_t printed = 0;
        std::size_t drawn = 0;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            const bool last = working_ == 0;
            if (drawn > 0 && (last || (printed < jobs_.size() && jobs_[printed].finished)))
                drawn = clear_progress(drawn);
            for (; printed < jobs_.size() && jobs_[printed].finished; ++printed)
                std::fputs(jobs_[printed].line.c_str(), stderr);
            if (last)
                break;
            if (show_progress)
                drawn = draw_progress(start, drawn);
            changed_.wait_for(hold, PROGRESS_INTERVAL);
        }
    }

private:
    std::size_t clear_progress(std::size_t drawn)
    {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn), "");
        return 0;
    }

    std::size_t draw_progress(std::chrono::steady_clock::time_point start, std::size_t drawn)
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = seconds > 0 ? static_cast<double>(bytes_done_) / seconds : 0;
        char left[32] = "?";
        if (rate > 0) {
            const auto remaining = static_cast<unsigned long>(static_cast<double>(total_bytes_ - bytes_done_) / rate);
            std::snprintf(left, sizeof left, "%lu:%02lu", remaining / 60, remaining % 60);
        }
        char text[128];
        const int length = std::snprintf(text, sizeof text, PROGRESS, finished_, jobs_.size(), rate / 1e6, left);
        const std::size_t now = length > 0 ? static_cast<std::size_t>(length) : 0;
        std::fprintf(stderr, "\r%s%*s", text, static_cast<int>(drawn > now ? drawn - now : 0), "");
        std::fflush(stderr);
        return std::max(now, drawn);
    }

    void run(texture_job& job)
    {
        if (!job.refusal.empty()) {
            job.result = outcome::failed;
            job.line = FAILED + job.file.path + ": " + job.refusal + "\n";
            job.images_taken = EVERY_IMAGE;
            return;
        }
        conversion_request r = request_;
        r.tree = false;
        r.quiet = true;
        r.texture = job.file.path.c_str();
        const std::string_view folder = folder_of(job.file.relative);
        heap_array<char> about;
        bool changed = false;
        status s = status::ok;
        if (request_.create) {
            const std::string& json = job.file.relative;
            const std::string texture =
                path_below(request_.output_folder, json.substr(0, json.size() - JSON_EXTENSION.size()) + ".m32");
            const std::string images = path_below(request_.texture, folder);
            r.texture = texture.c_str();
            r.output_file = r.texture;
            r.replacement = images.c_str();
            r.header_file = job.file.path.c_str();
            s = create_texture(r, {nullptr, &interrupts_, true, true}, about);
            changed = true;
        } else if (!request_.replacement) {
            const std::string_view texture = job.file.path;
            const std::string output = request_.output_folder.empty()
                                           ? std::string(texture.substr(0, leaf_start(texture)))
                                           : path_below(request_.output_folder, folder);
            r.output_folder = output;
            s = convert_texture(r, {nullptr, true, true}, changed);
            if (s == status::ok && request_.json) {
                s = write_header_json(r.texture, output, interrupts_, about);
                changed = true;
            }
        } else {
            const std::string edited = path_below(request_.replacement, folder);
            const std::string destination =
                in_place_ ? job.file.path : path_below(request_.output_folder, job.file.relative);
            r.replacement = edited.c_str();
            r.output_file = destination.c_str();
            bool unchanged = false;
            // A texture with no folder of edits has no file in it.
            s = is_folder(edited.c_str())
                    ? replace_texture(r, {nullptr, &interrupts_, true, !in_place_}, about, unchanged)
                    : status::nothing_to_replace;
            changed = !unchanged;
            if (s == status::nothing_to_replace) {
                s = status::ok;
                changed = false;
            }
        }
        if (request_.replacement)
            job.images_taken = s == status::ok ? images_with_pixels(job.file.path.c_str()) : EVERY_IMAGE;
        if (s == status::interrupted) {
            job.result = outcome::abandoned;
        } else if (s != status::ok) {
            job.result = outcome::failed;
            job.line = failure_line(job.file.path, s, about.get());
        } else {
            job.result = changed ? outcome::done : outcome::unchanged;
        }
    }

    const conversion_request& request_;
    std::vector<texture_job>& jobs_;
    const deferred_interrupts& interrupts_;
    const bool in_place_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    std::size_t working_ = 0;
    std::uint64_t bytes_done_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// The textures to run, from the walk: a file that is not a regular one is
// passed over with a line; two names that differ only in their
// extension's case would write the same files, or take the same ones, so
// neither is run, unless both are one file, which is run once.
std::vector<texture_job> plan_jobs(std::vector<tree_file>& files, std::string_view extension, bool quiet)
{
    std::vector<texture_job> jobs;
    std::map<std::string, std::size_t> by_stem;
    for (tree_file& file : files) {
        if (!file.regular) {
            if (!quiet)
                std::printf(SKIPPED, file.path.c_str());
            continue;
        }
        const std::string stem = file.relative.substr(0, file.relative.size() - extension.size());
        const auto [at, added] = by_stem.emplace(stem, jobs.size());
        if (!added) {
            texture_job& other = jobs[at->second];
            const std::optional<file_state> a = state_of_path(other.file.path.c_str());
            const std::optional<file_state> b = state_of_path(file.path.c_str());
            // Taken under the lower-case name, as a file system that
            // tells no case gives it.
            if (a && b && a->identity == b->identity) {
                if (file.relative.substr(file.relative.size() - extension.size()) == extension)
                    other.file = std::move(file);
                continue;
            }
            char about[1024];
            std::snprintf(about, sizeof about, COLLIDING, other.file.path.c_str());
            texture_job job;
            job.file = std::move(file);
            job.refusal = about;
            std::snprintf(about, sizeof about, COLLIDING, job.file.path.c_str());
            other.refusal = about;
            jobs.push_back(std::move(job));
            continue;
        }
        texture_job job;
        job.file = std::move(file);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

int run_jobs(const conversion_request& request, std::vector<texture_job>& jobs, bool in_place, bool failed_before)
{
    // Noted for the whole tree: a signal stops the taking of textures, and
    // acts once those in flight are finished or abandoned.
    const deferred_interrupts interrupts;
    keep_freed_memory();
    tree_work work(request, jobs, interrupts, in_place);
    const unsigned wanted = request.jobs != 0 ? request.jobs : usable_processors();
    const std::size_t count = std::min<std::size_t>(wanted, std::max<std::size_t>(jobs.size(), 1));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            work.started();
            threads.emplace_back([&work] { work.work(); });
        } catch (const std::exception&) {
            work.work();
        }
    }
    work.report(!request.quiet && is_terminal(stderr));
    for (std::thread& t : threads)
        t.join();
    std::size_t done = 0, failed = 0, unchanged = 0;
    for (const texture_job& job : jobs) {
        done += job.result == outcome::done;
        failed += job.result == outcome::failed;
        unchanged += job.result == outcome::unchanged;
    }
    if (interrupts.arrived())
        return EXIT_FAILED;
    const bool edits_walked = !request.replacement || request.quiet || print_unused(request.replacement, jobs);
    if (!request.quiet)
        std::printf(TOTALS, done, failed, unchanged);
    if (std::fflush(stdout) != 0)
        return fail(status::write_failure);
    return failed > 0 || failed_before || !edits_walked ? EXIT_FAILED : EXIT_OK;
}

} // namespace

int run_tree(const conversion_request& request)
{
    // Where the way back writes: in place, or into a mirror that must not
    // lie inside the tree it is walked from.
    bool in_place = request.replacement != nullptr;
    const std::string destination(request.output_folder);
    if (request.replacement && !destination.empty()) {
        bool equal = false;
        const bool within = folder_within(destination.c_str(), request.texture, equal);
        if (within && !equal)
            return fail(status::open_failure, (destination + ", inside " + request.texture).c_str());
        in_place = equal;
    }
    if (!is_folder(request.texture))
        return fail(status::open_failure, request.texture);
    if (request.replacement && !is_folder(request.replacement))
        return fail(status::open_failure, request.replacement);
    try {
        std::vector<tree_file> files;
        std::vector<tree_problem> problems;
        const std::string_view extension = request.create ? JSON_EXTENSION : M32_EXTENSION;
        if (const status s = walk_folder(request.texture, extension, files, problems); s != status::ok)
            return fail(s);
        for (const tree_problem& problem : problems)
            std::fprintf(stderr, "%s%s: %s\n", FAILED, problem.path.c_str(), problem.reason.c_str());
        std::vector<texture_job> jobs = plan_jobs(files, extension, request.quiet);
        return run_jobs(request, jobs, in_place, !problems.empty());
    } catch (const std::bad_alloc&) {
        return fail(status::out_of_memory);
    }
}
