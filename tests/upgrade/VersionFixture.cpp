// A program that only carries a version note (see CMakeLists.txt).
int main() { return 0; }
