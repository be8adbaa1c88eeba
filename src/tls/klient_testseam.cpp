// Test-only seam of the HTTP client: compiled into the test library only.
