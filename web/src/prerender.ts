// Build time only: the page as it stands before the core's first answer, rendered to HTML.
import { render } from 'svelte/server';
import App from './App.svelte';

export const prerender = () => render(App);
