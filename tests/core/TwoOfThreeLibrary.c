/* Exports entry_one and entry_two but not entry_three. */
int entry_one(void) { return 1; }
int entry_two(void) { return 2; }
