// Keeps the GUI support library non-empty while it has no other sources.
