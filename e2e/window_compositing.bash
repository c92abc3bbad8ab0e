# How the window suites draw. Sourced, not run.
#
# WebDriver's screenshots never answer from a window drawn without compositing, so the window suites
# composite (Xvfb's GL is software, where the program would not).
export QUOLVANE_COMPOSITING=on
# The software renderer draws each frame on as many threads as the machine has cores, in every process of
# every window; a frame waits for its slowest thread. With a dozen windows beside each other those threads
# outnumbered the cores several times over, frames took tens of seconds, and WebDriver's clicks, screenshots
# and the page's animation frames, which wait for a frame, waited with them. Two threads a process keep a
# frame's work from queueing behind the other windows'.
export LP_NUM_THREADS=2
