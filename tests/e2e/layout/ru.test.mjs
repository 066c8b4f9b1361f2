// The layout check of every screen of the real window in Russian, at both window sizes.
import { layoutTests } from '../support/layoutWalk.mjs';

layoutTests('ru');
