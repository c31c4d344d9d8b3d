// The source the precompiled headers of one kind are compiled with; it holds no code.
