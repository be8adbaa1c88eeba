# Install rules: a self-contained folder with the executable, icons and a .desktop file.
