// The precompiled headers of the test programs are built from this file: gtest, gmock, the JSON
// library and fmt are parsed once for every test program instead of once per test file.
