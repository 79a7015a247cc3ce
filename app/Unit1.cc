// The main window: not built yet.
