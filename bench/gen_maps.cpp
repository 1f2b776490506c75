// Writes a synthetic collection of UUCP map files: N sites in files of about a
// thousand entries each, with field lines, comments, connection lines and some
// name lines that carry several names. The same N always gives the same bytes.
//
// usage: gen_maps SITES DIRECTORY
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A fixed linear congruential generator: the output must not depend on the
// standard library's distributions.
std::uint64_t state = 0x2545F4914F6CDD1DULL;
// Steps the state modulo 2^64 and returns a number from 0 to bound - 1; bound must not be 0. All
// draws share one sequence, so adding or removing a call changes everything written after it.
unsigned next(unsigned bound)
{
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short cycles, so only the top 31 are used.
    return static_cast<unsigned>((state >> 33) % bound);
}

const char *const systems[] = {"VAX 11/750; 4.3BSD",      "Sun 3/60; SunOS 4.1",
                               "AT&T 3B2; System V.3",    "IBM PC/AT; Xenix 2.3",
                               "MicroVAX II; Ultrix 3.0", "Pyramid 90x; OSx 4.0"};
const char *const towns[] = {"Lowharbour", "Upper Vale", "Capital",   "Northpoint",
                             "Eastmere",   "Saltmarsh",  "Greywater", "Highfield"};
const char *const links[] = {"DAILY", "HOURLY", "WEEKLY", "EVENING", "DEMAND", "POLLED"};

// Depends on i alone and draws nothing, so a connection can name a site before or after its entry
// is written, without a table of names.
std::string site_name(unsigned i)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    std::string name;
    // The product wraps, and 308915776 is 26^6, so the remainder is six base-26 digits, lowest
    // first. For i = 1 it is 183109553, digits 3, 3, 4, 18, 10, 15, giving "ddeskp1"; i = 0 gives
    // "aaaaaa0".
    for (unsigned n = i * 2654435761U % 308915776U, k = 0; k < 6; k++, n /= 26) {
        name += letters[n % 26];
    }
    // Different numbers can share six letters; the number after them keeps the names distinct.
    return name + std::to_string(i);
}

void write_entry(std::FILE *out, unsigned i, unsigned sites)
{
    std::string name = site_name(i);
    // Drawn once, so that the name, organisation and address lines agree on the town.
    const char *town = towns[next(8)];
    std::fprintf(out, "#N\t%s", name.c_str());
    if (next(5) == 0) {
        std::fprintf(out, ", %s.%s.gen, %s-gw", name.c_str(), town, name.c_str());
    }
    std::fprintf(out, "\n#S\t%s\n#O\t%s Trading Company of %s\n", systems[next(6)],
                 name.c_str(), town);
    std::fprintf(out, "#C\tOperator %u\n#E\tpostmaster@%s.gen\n#T\t+99 %03u %04u\n", next(1000),
                 name.c_str(), next(1000), next(10000));
    std::fprintf(out, "#P\t%u Harbour Street, %s\n#L\t%u %02u N / %u %02u E\n", next(200), town,
                 next(90), next(60), next(180), next(60));
    if (next(3) == 0) {
        std::fprintf(out, "#R\tpolled by its neighbours; mail only\n");
    }
    std::fprintf(out, "#W\t%s@%s.gen; Mon Mar  2 10:00:00 1992\n#\n", name.c_str(),
                 name.c_str());
    if (next(4) == 0) {
        std::fprintf(out, "# Connections change often; ask the contact first.\n");
    }
    // One to four connections, each to a number below sites, so every target has an entry in the
    // collection.
    unsigned count = 1 + next(4);
    std::fprintf(out, "%s\t", name.c_str());
    for (unsigned k = 0; k < count; k++) {
        std::fprintf(out, "%s%s(%s)", k > 0 ? ", " : "", site_name(next(sites)).c_str(),
                     links[next(6)]);
    }
    std::fprintf(out, "\n\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_maps SITES DIRECTORY\n");
        return 2;
    }
    unsigned sites = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const unsigned per_file = 1000;
    // 2500 sites give u.gen.0 and u.gen.1 with 1000 entries each and u.gen.2 with 500; 0 sites
    // give no file.
    for (unsigned first = 0; first < sites; first += per_file) {
        std::string path = std::string(argv[2]) + "/u.gen." + std::to_string(first / per_file);
        std::FILE *out = std::fopen(path.c_str(), "w");
        if (out == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        std::fprintf(out, "# Synthetic map file %u\n#\n", first / per_file);
        for (unsigned i = first; i < first + per_file && i < sites; i++) {
            write_entry(out, i, sites);
        }
        // Buffered text may reach the disk only here, so closing can be what reveals a full one.
        if (std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
