import { hydrate } from 'svelte';
import App from './App.svelte';
import './styles.css';

// index.html already holds the page as rendered at build time; take it over in place.
hydrate(App, { target: document.getElementById('app')! });
