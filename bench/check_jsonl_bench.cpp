// wordguard-check --jsonl throughput: 100,000 short records (one in five with
// a listed word, some disguised) through the real program with the bundled
// lists. Prints records per second, and records per second per core as
// records per CPU-second of the program (user + system), which stays fair on
// a machine that others share.
// Usage: wordguard_check_jsonl_bench [RECORDS] [PROGRAM]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

// Measures the checker as a whole process, from start to exit. It writes the generated records to
// a temporary file, spawns the program with that file as standard input and its output discarded,
// then collects the exit status and CPU use with wait4. The input has to be complete before the
// spawn and may be deleted only after the wait. Rates are printed once the exit status has been
// accepted.
extern char** environ;

int main(int argc, char** argv) {
    // atol gives 0 for text that is not a number, so the check below also catches a mistyped
    // count.
    const long records = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string program = argc > 2 ? argv[2] : WORDGUARD_CHECK_BINARY;
    if (records <= 0) {
        std::fprintf(stderr, "usage: %s [RECORDS] [PROGRAM]\n", argv[0]);
        return 2;
    }

    // Short copy lines, 18 to 31 characters.
    const char* plain[] = {"这款保温杯采用食品级不锈钢内胆", "夏季新款连衣裙清爽透气",
                           "下单即送精美礼品一份", "适合家庭日常使用的收纳盒",
                           "支持七天无理由退换货"};
    const char* flagged[] = {"全网最好的保温杯", "销量第一的连衣裙", "最 好用的收纳盒",
                             "國家級品质保证", "ＮＯ．１畅销单品"};
    std::mt19937 rng(42);
    // The process id in the name keeps two runs on one machine from sharing a file.
    const auto input = std::filesystem::temp_directory_path() /
                       ("wordguard-jsonl-bench-" + std::to_string(::getpid()) + ".jsonl");
    {
        // The inner scope closes the stream, which flushes the last records before the child opens
        // the file.
        std::ofstream out(input, std::ios::binary);
        for (long i = 0; i < records; ++i) {
            std::string text = plain[rng() % 5];
            text += "，";
            text += (rng() % 5 == 0) ? flagged[rng() % 5] : plain[rng() % 5];
            // The texts go in without JSON escaping, which holds as long as no phrase above
            // contains a quote, a backslash or a control character.
            out << "{\"id\":" << i << ",\"text\":\"" << text << "\"}\n";
        }
    }

    std::vector<char*> args = {program.data(), const_cast<char*>("--jsonl"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 runs only after a successful spawn, since pid would otherwise still be -1, which means
    // "wait for any child".
    const bool waited = rc == 0 && ::wait4(pid, &status, 0, &usage) == pid;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(input);
    // Exit code 2 counts as a failed run, while other normal exits, 1 included, are measured.
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
        std::fprintf(stderr, "%s did not run through (status %d)\n", program.c_str(),
                     waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 1;
    }
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::printf("records            %ld\n", records);
    std::printf("cores              %u\n", std::thread::hardware_concurrency());
    std::printf("wall               %.3f s\n", wall);
    std::printf("cpu (user+sys)     %.3f s\n", cpu);
    std::printf("records/s          %.0f\n", records / wall);
    // 100,000 records in 4 CPU-seconds give 25,000, even if several threads finished them in one
    // second of wall time.
    std::printf("records/s/core     %.0f  (records per CPU-second)\n", records / cpu);
    return 0;
}
