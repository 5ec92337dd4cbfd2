// Machine options of the kpz command line.
