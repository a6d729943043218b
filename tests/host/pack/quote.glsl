void main() { float s = "text"; }
