uniform int mm;
#define X 1
void main() {}
