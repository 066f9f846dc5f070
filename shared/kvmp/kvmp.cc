// The library target; its objects come from the subsystem libraries.
