import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Built into the served site by make_site.py; relative paths, so it works under any folder.
export default defineConfig({ base: './', plugins: [react()], logLevel: 'warn' });
