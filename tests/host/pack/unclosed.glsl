void main() { /* open
}
