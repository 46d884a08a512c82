// A library that the test's program needs and the system's loader does not know.
int quorvane_absent_answer() { return 42; }
