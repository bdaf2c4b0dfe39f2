// A fuzz target without libFuzzer, for the test suite: every file of a corpus folder, then a fixed
// number of inputs mutated from them with a fixed seed (bytes flipped, inserted, dropped, repeated,
// spliced between two inputs). A crash or an abort fails the run, after the input is written to
// standard error as hex.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
// Defined by the fuzz target linked with this program. Its return value is ignored, so a target
// reports a failure by aborting.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being handled, at file scope because a signal handler is given only the signal number.
std::string current;

void showInput(int)
{
    std::fprintf(stderr, "input that failed (%zu bytes):\n", current.size());
    // Unsigned, so that 0xff prints as two digits; a negative char would widen to ffffffff.
    for (unsigned char byte : current)
        std::fprintf(stderr, "%02x", byte);
    std::fprintf(stderr, "\n");
    // Returning from a SIGSEGV handler would go back to the faulting instruction.
    std::_Exit(1);
}

void run(const std::string& input)
{
    // Stored before the call, so that the handler prints this input and not the previous one.
    current = input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Makes one to four edits to a copy of a corpus entry, so mutations don't build on each other. The
// corpus must not be empty, as its size is a divisor.
std::string mutated(const std::vector<std::string>& corpus, std::mt19937_64& random)
{
    std::string input = corpus[random() % corpus.size()];
    const int edits = 1 + int(random() % 4);
    for (int edit = 0; edit < edits; ++edit) {
        // May be one past the last byte, so that insertions can append; the bit flip clamps it.
        const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 6) {
        case 0:
            if (!input.empty())
                input[std::min(at, input.size() - 1)] ^= char(1u << (random() % 8));
            break;
        case 1:
            input.insert(at, 1, char(random() % 256));
            break;
        case 2:
            input.erase(at, random() % 16);
            break;
        case 3: {
            const std::size_t length = std::min<std::size_t>(input.size() - std::min(at, input.size()), 1 + random() % 64);
            const std::string piece = input.substr(at, length);
            // The size is checked before each copy of at most 64 bytes, so repeating can end at
            // 70063 bytes.
            for (int times = int(random() % 64); times > 0 && input.size() < 70000; --times)
                input.insert(at, piece);
            break;
        }
        case 4: {
            const std::string& other = corpus[random() % corpus.size()];
            const std::size_t from = other.empty() ? 0 : random() % other.size();
            // With input "abcd", at 2, other "wxyz" and from 3, this gives "abz".
            input = input.substr(0, at) + other.substr(from);
            break;
        }
        default: {
            static const char* const tokens[] = { "{", "}", "[", "]", "\"", ":", ",", "null", "true", "-1",
                "1e309", "\\u0000", "\\ud800", "\r\n", "\r\n\r\n", "Content-Length: 0\r\n",
                "Transfer-Encoding: chunked\r\n", "%00", "%", "/../", "?cursor=", "\xff", "\xc0\x80" };
            input.insert(at, tokens[random() % std::size(tokens)]);
        }
        }
    }
    return input;
}

}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER MUTATIONS SEED\n", argv[0]);
        return 2;
    }
    // Installed before the target's setup, so an abort there is reported too, as 0 bytes.
    std::signal(SIGSEGV, showInput);
    std::signal(SIGABRT, showInput);
    std::signal(SIGBUS, showInput);
    std::signal(SIGFPE, showInput);
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> corpus;
    // The order of entries is unspecified and mutated picks by index, so repeating a run takes the
    // same order as well as the same seed.
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream file(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus in %s\n", argv[1]);
        return 1;
    }
    for (const std::string& input : corpus)
        run(input);
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
    const long mutations = std::strtol(argv[2], nullptr, 10);
    for (long index = 0; index < mutations; ++index)
        run(mutated(corpus, random));
    // Reached only when no input raised a handled signal, since showInput exits with 1.
    std::printf("%zu corpus inputs and %ld mutations handled\n", corpus.size(), mutations);
    return 0;
}
