"""Prints the benchmark table from hyperfine's JSON results, and the data for
the lookup plot. usage: report.py RESULTS_DIR MAIN_SIZE SIZE..."""
import json
import sys

results, main, sizes = sys.argv[1], sys.argv[2], sys.argv[3:]
largest = sizes[-1]


def median(name):
    with open(f"{results}/{name}.json") as f:
        return json.load(f)["results"][0]["median"]


def ms(seconds):
    return f"{seconds * 1000:10.2f} ms"


def row(label, value, ratio, target):
    print(f"| {label:<48} | {value:>14} | {ratio:>9} | {target:<22} |")


print(f"| {'measure':<48} | {'median':>14} | {'ratio':>9} | {'target':<22} |")
print(f"|{'-' * 50}|{'-' * 16}|{'-' * 11}|{'-' * 24}|")
with open(f"{results}/lookup.dat", "w") as plot:
    plot.write("# sites sitecard look grep floor (milliseconds)\n")
    for n in sizes:
        s, look, floor, grep = (median(f"lookup-{tool}-{n}")
                                for tool in ("sitecard", "look", "floor", "grep"))
        plot.write(f"{n} {s * 1000} {look * 1000} {grep * 1000} {floor * 1000}\n")
        row(f"lookup, {n} sites: sitecard", ms(s), "", "")
        row(f"  look(1) on the same index", ms(look), f"{s / look:.2f}x", "sitecard/look <= 1")
        row(f"  C one-line program", ms(floor), f"{s / floor:.2f}x", "sitecard/floor <= 1.1")
        row(f"  grep over the maps", ms(grep), f"{grep / s:.0f}x", "(grep/sitecard)")
        b, sort, sorts, awk = (median(f"build-{tool}-{n}")
                               for tool in ("sitecard", "sort", "sorts", "awk"))
        row(f"build, {n} sites: sitecard -i", ms(b), "", "")
        row(f"  sort -k1,1 alone on the lines", ms(sort), f"{b / sort:.2f}x",
            "sitecard/sort <= 1.25")
        row(f"  sort -s -k1,1, the order built", ms(sorts), f"{b / sorts:.2f}x", "")
        row(f"  awk | sort", ms(awk), f"{awk / b:.2f}x", "awk/sitecard >= 3")

many, many_look = median("many-sitecard"), median("many-look")
row(f"10,000 names, {main} sites: one sitecard", ms(many),
    f"{10000 / many:,.0f}/s", "")
row("  10,000 look(1) processes", ms(many_look), f"{many_look / many:.1f}x",
    "look/sitecard >= 40")
every, single, every_look = (median(f"every-{tool}") for tool in ("sitecard", "single", "look"))
row(f"-a, a name on 5 lines, {main} sites", ms(every), "", "")
row("  the same name without -a", ms(single), f"{every / single:.2f}x", "-a/single <= 1.2")
row("  look(1) printing its 5 lines", ms(every_look), f"{every / every_look:.2f}x", "")
scan, grep_c = median("scan-sitecard"), median("scan-grep")
mb = int(open(f"{results}/stripped-mb.txt").read())
row(f"scan, {main} sites, no name lines: -i", ms(scan), f"{scan * 1000 / mb:.2f} ms/MB", "")
row("  grep -c '^#N[ \\t]'", ms(grep_c), f"{scan / grep_c:.2f}x", "sitecard/grep <= 1")
rss = {n: int(open(f"{results}/rss-{n}.txt").read()) for n in (sizes[0], largest)}
row(f"peak RSS, lookup: {sizes[0]} sites", f"{rss[sizes[0]]} KiB", "", "")
row(f"  {largest} sites", f"{rss[largest]} KiB",
    f"{rss[largest] / rss[sizes[0]]:.2f}x", "within 1.10x")
