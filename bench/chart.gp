# Draws the figures of one run (tavik_bench --tavik_data=FILE):
#   gnuplot -e "data='FILE'; out='performance.png'; title='...'" bench/chart.gp
if (!exists("data")) data = 'figures.dat'
if (!exists("out")) out = 'performance.png'
if (!exists("title")) title = ''

set terminal pngcairo size 1500,480 font 'sans,10'
set output out
set multiplot layout 1,3 title title
set key top left box opaque
set grid

set title 'Query cost (GetObjectList + freeMem)'
set key bottom right
set logscale xy
set xrange [8:2e6]
set format y '%.0s %cs'
set xlabel 'answer size (bytes)'
set ylabel 'time per query'
set format x '%.0s %cB'
plot data index 0 using 1:($2*1e-9) with linespoints lw 2 pt 7 title 'library', \
     ''   index 0 using 1:($3*1e-9) with linespoints lw 2 pt 5 dt 2 title 'floor: malloc, strlen, memcpy, free', \
     ''   index 0 using 1:($4*1e-9) with linespoints lw 1 pt 4 dt 3 title 'floor with the envelope bytes'
unset logscale
set format x '%g'
set format y '%.1s%c'
set offsets 0, 0, graph 0.5, 0
set key top right

set title 'Log lines with the log on'
set xlabel 'threads'
set ylabel 'lines per second, all threads'
set logscale x 2
set xrange [0.8:10]
set xtics (1, 2, 4, 8)
set yrange [0:*]
plot data index 2 using 1:3 with linespoints lw 2 pt 5 dt 2 title 'floor: one write(2) per line', \
     ''   index 2 using 1:5 with linespoints lw 1 pt 4 dt 3 title 'contract floor: mutex, position, stream', \
     ''   index 2 using 1:2 with linespoints lw 2 pt 7 title 'library', \
     ''   index 2 using 1:4 with linespoints lw 2 pt 9 title 'peer logger, flushed per line'

set title 'Queries from several threads (4 KiB answers)'
set ylabel 'queries per second, per thread'
plot data index 1 using 1:2 with linespoints lw 2 pt 7 title 'library', \
     ''   index 1 using 1:3 with linespoints lw 2 pt 5 dt 2 title 'floor'
unset multiplot
