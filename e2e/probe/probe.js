// Test builds only: a module loaded from the app scheme by dynamic import.
export const probe = 'module loaded';
