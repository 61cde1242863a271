# The window program. Filled in with the main window.
