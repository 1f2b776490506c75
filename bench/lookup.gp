# Lookup time against collection size; data and out are set on the command line.
set terminal pngcairo size 800,500 font ",11"
set output out
set title "One lookup, whole process (median)"
set xlabel "sites in the collection"
set ylabel "milliseconds"
set logscale xy
set xrange [500:2000000]
set format x "%.0f"
set key top left
set grid
plot data using 1:2 with linespoints lw 2 title "sitecard", \
     data using 1:3 with linespoints lw 2 title "look(1) on the index", \
     data using 1:4 with linespoints lw 2 title "grep over the maps", \
     data using 1:5 with lines dt 2 lw 1 title "C program printing one line"
