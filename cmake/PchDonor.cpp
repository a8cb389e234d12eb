// Compiles the precompiled headers of its target; it has no code of its own.
