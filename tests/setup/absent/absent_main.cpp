// Exits with 0 only if the function from the library answers 42.
int quorvane_absent_answer();
int main() { return quorvane_absent_answer() == 42 ? 0 : 1; }
